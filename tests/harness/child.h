// The test servers and programs as children of the test process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvan::testing {

// Pointers to the words of `words` for an exec call, ended by a null
// pointer; valid while `words` lives unchanged.
std::vector<char*> exec_words(std::vector<std::string>& words);
// "NAME=value" entries of `env`, for exec_words.
std::vector<std::string> environment_entries(const std::map<std::string, std::string>& env);

// Starts `argv` as our child, ended by SIGTERM when this process ends, its
// output going to `log`; -1 when fork fails.
pid_t spawn_child(const std::vector<std::string>& argv, const std::filesystem::path& log);
// Ends our child `pid`: SIGTERM, then SIGKILL after `seconds`; waits for it.
void end_child(pid_t pid, int seconds);

}  // namespace korvan::testing
