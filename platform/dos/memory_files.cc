#include "platform/dos/memory_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos/host_calls.h"

namespace dos {
namespace {

// The device number memory files report; no real device has it.
constexpr dev_t kMemoryDevice = 0x6d656d;
// Descriptors of memory files start here, far above any the host hands out.
constexpr int kFirstMemoryFd = 1 << 24;

struct Node {
  bool directory = false;
  std::string data;
  unsigned perms = 0;
  timespec mtime{};
  ino_t inode = 0;
  nlink_t links = 0;
  int opens = 0;
};

struct Open {
  Node* node = nullptr;  // nullptr: a free slot
  uint64_t position = 0;
  int flags = 0;
};

// Equal texts, compared a word at a time from the end: paths under the
// served root share a long prefix and differ near their ends, and the
// sanitizers' memcmp hook costs more than the compare.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t n = a.size();
  for (; n >= 8; n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + n - 8, sizeof x);
    std::memcpy(&y, b.data() + n - 8, sizeof y);
    if (x != y) return false;
  }
  for (; n > 0; --n) {
    if (a[n - 1] != b[n - 1]) return false;
  }
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix);
}

// Every name kept and every name looked up starts with the served root, so
// only what follows it is compared (`skip`: the root's length).
struct NameEqual {
  using is_transparent = void;
  size_t skip = 0;
  bool operator()(std::string_view a, std::string_view b) const {
    const size_t from = std::min({skip, a.size(), b.size()});
    return a.size() == b.size() && same_text(a.substr(from), b.substr(from));
  }
};

// The names share the served root as their prefix and differ in their
// last parts: the hash takes the length and up to the last 32 bytes.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const {
    const std::string_view tail = name.substr(name.size() - std::min<size_t>(name.size(), 32));
    return std::hash<std::string_view>{}(tail) ^ (name.size() * 0x9e3779b97f4a7c15u);
  }
};
using Names = std::unordered_map<std::string, Node*, NameHash, NameEqual>;

// The files in memory. Nodes, map entries and open slots that fall free are
// kept for reuse rather than freed: a target that makes and removes the
// same few files for every input then allocates nothing for them, and
// libFuzzer does not take the files for a leak.
struct Served {
  std::string root;  // the served host directory
  std::string cwd;   // the current directory while it is in memory, else ""
  // Every name under the root, the root included, by its normalised path.
  Names names;
  std::vector<Names::node_type> spare_names;
  std::vector<std::unique_ptr<Node>> nodes;  // every node, in use or spare
  std::vector<Node*> spare_nodes;
  std::vector<Open> open;  // by descriptor - kFirstMemoryFd
  // The served paths of the call in progress (memory_path), kept so that
  // working them out allocates nothing once they have their room.
  std::string scratch[2];
  // Whether a scratch string starts with the current directory and a '/'.
  bool scratch_in_cwd[2] = {false, false};
  ino_t next_inode = 1;
  timespec clock{};
};

std::unique_ptr<Served>& served() {
  static std::unique_ptr<Served> s;
  return s;
}

// The time of a change: the wall clock, but always later than the last
// change, so that a file written after another is newer on any host clock.
timespec tick(Served& s) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < s.clock.tv_sec ||
      (now.tv_sec == s.clock.tv_sec && now.tv_nsec <= s.clock.tv_nsec)) {
    now = s.clock;
    if (++now.tv_nsec == 1000000000) {
      now.tv_nsec = 0;
      ++now.tv_sec;
    }
  }
  s.clock = now;
  return now;
}

Node* make_node(Served& s, bool directory, unsigned perms) {
  Node* node;
  if (s.spare_nodes.empty()) {
    node = s.nodes.emplace_back(std::make_unique<Node>()).get();
  } else {
    node = s.spare_nodes.back();
    s.spare_nodes.pop_back();
    node->data.clear();
  }
  node->directory = directory;
  node->perms = perms & 07777u;
  node->inode = s.next_inode++;
  node->mtime = tick(s);
  node->links = 0;
  node->opens = 0;
  return node;
}

// A node with neither a name nor an open descriptor goes back to the spares.
void release_if_unused(Served& s, Node* node) {
  if (node->links == 0 && node->opens == 0) s.spare_nodes.push_back(node);
}

void add_name(Served& s, const std::string& path, Node* node) {
  ++node->links;
  if (s.spare_names.empty()) {
    s.names.emplace(path, node);
    return;
  }
  Names::node_type entry = std::move(s.spare_names.back());
  s.spare_names.pop_back();
  // A spare key that must grow takes room to spare, so that the keys soon
  // hold any of the paths in use.
  if (entry.key().capacity() < path.size()) entry.key().reserve(path.size() + 32);
  entry.key() = path;
  entry.mapped() = node;
  s.names.insert(std::move(entry));
}

// Drops the name at `it`; its node goes when nothing else holds it.
Names::iterator drop_name(Served& s, Names::iterator it) {
  Node* node = it->second;
  const auto next = std::next(it);
  s.spare_names.push_back(s.names.extract(it));
  --node->links;
  release_if_unused(s, node);
  return next;
}

bool inside(const Served& s, std::string_view path) {
  return starts_with(path, s.root) && (path.size() == s.root.size() || path[s.root.size()] == '/');
}

// Writes the absolute, normalised form of a path ("." and ".." taken, '/'
// runs folded, no trailing '/') to `out`, with `base` as the current
// directory. With `s`, a "." or ".." is only taken after a served
// directory, as a disk resolves it: after a missing name or a file the
// path stops there with the part kept, so that no name matches it and its
// parent gives the error (ENOENT or ENOTDIR).
void normalise(std::string_view base, std::string_view path, std::string* out,
               const Served* s = nullptr) {
  out->clear();
  for (std::string_view rest : {path.front() == '/' ? std::string_view() : base, path}) {
    size_t at = 0;
    while (at < rest.size()) {
      const size_t end = std::min(rest.find('/', at), rest.size());
      const std::string_view part = rest.substr(at, end - at);
      if (s != nullptr && (part == "." || part == "..") && inside(*s, *out)) {
        const auto it = s->names.find(*out);
        if (it == s->names.end() || !it->second->directory) {
          *out += '/';
          *out += part;
          return;
        }
      }
      if (part == "..") {
        const size_t slash = out->rfind('/');
        out->resize(slash == std::string::npos ? 0 : slash);
      } else if (!part.empty() && part != ".") {
        *out += '/';
        *out += part;
      }
      at = end + 1;
    }
  }
  if (out->empty()) *out = "/";
}

// True when a path has no "." or ".." parts and no empty ones: it needs no
// normalising but the current directory before it.
bool is_plain(std::string_view path) {
  if (path.empty() || path[0] == '.') return false;
  // Only the byte after each '/' needs a look.
  for (const char *at = path.data(), *end = at + path.size();
       (at = static_cast<const char*>(std::memchr(at, '/', size_t(end - at)))) != nullptr;) {
    if (++at == end) break;
    if (*at == '/' || *at == '.') return false;
  }
  return true;
}

// The served path of `path` (in the scratch string `slot`), or "" when the
// host has it (or nothing serves). A relative path is the host's unless the
// current directory is in memory (the host's own current directory is never
// inside the served one).
const std::string& memory_path(const char* path, bool* trailing_slash = nullptr, int slot = 0) {
  static const std::string kHost;
  const auto& s = served();
  if (!s || path[0] == '\0') return kHost;
  const bool absolute = path[0] == '/';
  std::string_view p = path;
  if (absolute ? !starts_with(p, s->root) : s->cwd.empty()) return kHost;
  const bool slash = p.back() == '/';
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::string& full = s->scratch[slot];
  bool& in_cwd = s->scratch_in_cwd[slot];
  if (!is_plain(p)) {
    in_cwd = false;
    normalise(s->cwd, p, &full, s.get());
    if (!inside(*s, full)) return kHost;
  } else if (absolute) {
    // The root is its prefix already; it must end at a '/'.
    if (p.size() > s->root.size() && p[s->root.size()] != '/') return kHost;
    in_cwd = false;
    full.assign(p);
  } else {
    // Under the current directory, which is in memory (and often already
    // in the scratch string from the last call).
    if (in_cwd) {
      full.resize(s->cwd.size() + 1);
    } else {
      full.assign(s->cwd);
      full += '/';
      in_cwd = true;
    }
    full.append(p);
  }
  if (trailing_slash != nullptr) *trailing_slash = slash;
  return full;
}

std::string_view parent_of(const std::string& path) {
  return std::string_view(path).substr(0, path.rfind('/'));
}

int fail(int e) {
  errno = e;
  return -1;
}

// The node at a served path; nullptr with errno ENOENT or ENOTDIR.
Node* find(Served& s, const std::string& path, bool trailing_slash) {
  const auto it = s.names.find(path);
  if (it == s.names.end()) {
    const auto parent = s.names.find(parent_of(path));
    errno = parent != s.names.end() && !parent->second->directory ? ENOTDIR : ENOENT;
    return nullptr;
  }
  if (trailing_slash && !it->second->directory) {
    errno = ENOTDIR;
    return nullptr;
  }
  return it->second;
}

// 0 when a new name can go at `path` (its parent is a directory), else the errno.
int parent_ready(Served& s, const std::string& path) {
  if (path == s.root) return EEXIST;
  const auto parent = s.names.find(parent_of(path));
  if (parent == s.names.end()) return ENOENT;
  return parent->second->directory ? 0 : ENOTDIR;
}

// True when the name `name` lies under the directory `dir`, both served
// paths: they start with the root alike, so only what follows it is compared.
bool is_under(const Served& s, std::string_view name, std::string_view dir) {
  const size_t from = s.root.size();
  return name.size() > dir.size() && name[dir.size()] == '/' &&
         same_text(name.substr(from, dir.size() - from), dir.substr(from));
}

bool has_children(const Served& s, const std::string& dir) {
  return std::any_of(s.names.begin(), s.names.end(),
                     [&](const auto& entry) { return is_under(s, entry.first, dir); });
}

void fill_stat(const Node& node, struct stat* st) {
  static const uid_t uid = ::geteuid();
  static const gid_t gid = ::getegid();
  // Field by field rather than cleared whole: the sanitizers' memset hook
  // costs more than the fields.
  st->st_rdev = 0;
  st->st_blocks = 0;
  st->st_dev = kMemoryDevice;
  st->st_ino = node.inode;
  st->st_mode = (node.directory ? S_IFDIR : S_IFREG) | node.perms;
  st->st_nlink = node.links;
  st->st_uid = uid;
  st->st_gid = gid;
  st->st_size = static_cast<off_t>(node.data.size());
  st->st_blksize = 4096;
  st->st_mtim = node.mtime;
  st->st_ctim = node.mtime;
  st->st_atim = node.mtime;
}

bool is_memory_fd(int fd) { return fd >= kFirstMemoryFd && served(); }

Open* open_file(int fd) {
  if (!is_memory_fd(fd)) return nullptr;
  auto& open = served()->open;
  const auto slot = static_cast<size_t>(fd - kFirstMemoryFd);
  return slot < open.size() && open[slot].node != nullptr ? &open[slot] : nullptr;
}

int memory_open(Served& s, const std::string& path, bool slash, int flags, unsigned perms) {
  Node* node = find(s, path, slash);
  const int access_mode = flags & O_ACCMODE;
  if (node == nullptr) {
    if (errno != ENOENT || (flags & O_CREAT) == 0 || slash) return -1;
    if (const int e = parent_ready(s, path); e != 0) return fail(e);
    node = make_node(s, false, perms & ~0022u);
    add_name(s, path, node);
  } else if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
    return fail(EEXIST);
  } else if (node->directory) {
    if (access_mode != O_RDONLY) return fail(EISDIR);
  } else if ((flags & O_DIRECTORY) != 0) {
    return fail(ENOTDIR);
  } else if ((flags & O_TRUNC) != 0 && access_mode != O_RDONLY) {
    node->data.clear();
    node->mtime = tick(s);
  }
  // The lowest free descriptor, as the host hands out.
  size_t slot = 0;
  while (slot < s.open.size() && s.open[slot].node != nullptr) ++slot;
  if (slot == s.open.size()) s.open.emplace_back();
  s.open[slot] = Open{node, 0, flags};
  ++node->opens;
  return kFirstMemoryFd + static_cast<int>(slot);
}

int memory_rename(Served& s, const std::string& from, const std::string& to) {
  Node* node = find(s, from, false);
  if (node == nullptr) return -1;
  if (const int e = parent_ready(s, to); e != 0) return fail(e);
  if (from == to) return 0;
  if (to.starts_with(from) && to[from.size()] == '/') return fail(EINVAL);
  if (const auto old = s.names.find(to); old != s.names.end()) {
    if (old->second->directory != node->directory) {
      return fail(node->directory ? ENOTDIR : EISDIR);
    }
    if (old->second->directory && has_children(s, to)) return fail(ENOTEMPTY);
    drop_name(s, old);
  }
  if (!node->directory) {
    // A file has nothing under it: its one name moves.
    Names::node_type entry = s.names.extract(from);
    entry.key() = to;
    s.names.insert(std::move(entry));
    return 0;
  }
  // A directory takes everything under it along.
  std::vector<Names::node_type> moved;
  for (auto it = s.names.begin(); it != s.names.end();) {
    const auto next = std::next(it);
    if (it->first == from || is_under(s, it->first, from)) moved.push_back(s.names.extract(it));
    it = next;
  }
  for (Names::node_type& entry : moved) entry.key().replace(0, from.size(), to);
  for (Names::node_type& entry : moved) s.names.insert(std::move(entry));
  return 0;
}

}  // namespace

namespace memory_files {

void serve(const std::string& host_dir) {
  auto s = std::make_unique<Served>();
  normalise("", host_dir.empty() ? "/" : host_dir, &s->root);
  s->names = Names(0, NameHash{}, NameEqual{s->root.size()});
  add_name(*s, s->root, make_node(*s, true, 0700));
  served() = std::move(s);
}

void stop() { served().reset(); }

bool serving() { return served() != nullptr; }

bool remove_tree(const std::string& host_path) {
  const std::string& p = memory_path(host_path.c_str());
  if (p.empty() || p == served()->root) return false;
  Served& s = *served();
  bool found = false;
  for (auto it = s.names.begin(); it != s.names.end();) {
    if (it->first == p || is_under(s, it->first, p)) {
      it = drop_name(s, it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

}  // namespace memory_files

namespace host {

int open(const char* path, int flags, unsigned perms) {
  bool slash = false;
  const std::string& p = memory_path(path, &slash);
  if (p.empty()) return ::open(path, flags, perms);
  return memory_open(*served(), p, slash, flags, perms);
}

int close(int fd) {
  if (!is_memory_fd(fd)) return ::close(fd);
  Open* f = open_file(fd);
  if (f == nullptr) return fail(EBADF);
  Node* node = std::exchange(f->node, nullptr);
  --node->opens;
  release_if_unused(*served(), node);
  return 0;
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  if (!is_memory_fd(fd)) return ::pread(fd, buf, n, offset);
  const Open* f = open_file(fd);
  if (f == nullptr || (f->flags & O_ACCMODE) == O_WRONLY) return fail(EBADF);
  if (f->node->directory) return fail(EISDIR);
  const std::string& data = f->node->data;
  const auto at = static_cast<size_t>(offset);
  if (at >= data.size()) return 0;
  const size_t take = std::min(n, data.size() - at);
  std::memcpy(buf, data.data() + at, take);
  return static_cast<ssize_t>(take);
}

ssize_t read(int fd, void* buf, size_t n) {
  if (!is_memory_fd(fd)) return ::read(fd, buf, n);
  Open* f = open_file(fd);
  if (f == nullptr) return fail(EBADF);
  const ssize_t got = pread(fd, buf, n, static_cast<off_t>(f->position));
  if (got > 0) f->position += static_cast<uint64_t>(got);
  return got;
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (!is_memory_fd(fd)) return ::write(fd, buf, n);
  Open* f = open_file(fd);
  if (f == nullptr || (f->flags & O_ACCMODE) == O_RDONLY) return fail(EBADF);
  std::string& data = f->node->data;
  if ((f->flags & O_APPEND) != 0) f->position = data.size();
  // A file that grows takes room to spare: its node, used again for other
  // files, then seldom needs more.
  if (const size_t end = f->position + n; end > data.capacity())
    data.reserve(std::max({end, 2 * data.capacity(), size_t{4096}}));
  if (f->position > data.size()) data.resize(f->position, '\0');
  data.replace(f->position, std::min(n, data.size() - f->position), static_cast<const char*>(buf),
               n);
  f->position += n;
  f->node->mtime = tick(*served());
  return static_cast<ssize_t>(n);
}

ssize_t writev(int fd, const iovec* pieces, int count) {
  if (!is_memory_fd(fd)) return ::writev(fd, pieces, count);
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    const ssize_t w = write(fd, pieces[i].iov_base, pieces[i].iov_len);
    if (w < 0) return total > 0 ? total : w;
    total += w;
  }
  return total;
}

off_t lseek(int fd, off_t offset, int whence) {
  if (!is_memory_fd(fd)) return ::lseek(fd, offset, whence);
  Open* f = open_file(fd);
  if (f == nullptr) return fail(EBADF);
  const off_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<off_t>(f->position)
                     : whence == SEEK_END ? static_cast<off_t>(f->node->data.size())
                                          : -1;
  if (base < 0 || base + offset < 0) return fail(EINVAL);
  f->position = static_cast<uint64_t>(base + offset);
  return base + offset;
}

int fstat(int fd, struct stat* st) {
  if (!is_memory_fd(fd)) return ::fstat(fd, st);
  const Open* f = open_file(fd);
  if (f == nullptr) return fail(EBADF);
  fill_stat(*f->node, st);
  return 0;
}

int fsync(int fd) {
  if (!is_memory_fd(fd)) return ::fsync(fd);
  return open_file(fd) != nullptr ? 0 : fail(EBADF);
}

int syncfs(int fd) {
  if (!is_memory_fd(fd)) return ::syncfs(fd);
  return open_file(fd) != nullptr ? 0 : fail(EBADF);
}

void start_writeback(int fd) {
  if (!is_memory_fd(fd)) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

ssize_t copy_file_range(int from, loff_t* from_offset, int to, size_t n) {
  if (!is_memory_fd(from) && !is_memory_fd(to)) {
    return ::copy_file_range(from, from_offset, to, nullptr, n, 0);
  }
  const Open* source = open_file(from);
  Open* target = open_file(to);
  if (source == nullptr || target == nullptr)
    return fail(is_memory_fd(from) && is_memory_fd(to) ? EBADF : EXDEV);
  if ((source->flags & O_ACCMODE) == O_WRONLY || (target->flags & O_ACCMODE) == O_RDONLY ||
      (target->flags & O_APPEND) != 0 || source->node->directory) {
    return fail(EBADF);
  }
  if (source->node == target->node) return fail(EINVAL);
  const std::string& data = source->node->data;
  const auto at = static_cast<size_t>(*from_offset);
  if (at >= data.size()) return 0;
  const size_t take = std::min(n, data.size() - at);
  const ssize_t wrote = write(to, data.data() + at, take);
  if (wrote > 0) *from_offset += wrote;
  return wrote;
}

int stat(const char* path, struct stat* st) {
  bool slash = false;
  const std::string& p = memory_path(path, &slash);
  if (p.empty()) return ::stat(path, st);
  Node* node = find(*served(), p, slash);
  if (node == nullptr) return -1;
  fill_stat(*node, st);
  return 0;
}

// No symbolic links live in memory.
int lstat(const char* path, struct stat* st) {
  if (memory_path(path).empty()) return ::lstat(path, st);
  return host::stat(path, st);
}

int access(const char* path, int how) {
  bool slash = false;
  const std::string& p = memory_path(path, &slash);
  if (p.empty()) return ::access(path, how);
  Node* node = find(*served(), p, slash);
  if (node == nullptr) return -1;
  return (how & W_OK) != 0 && (node->perms & 0222u) == 0 ? fail(EACCES) : 0;
}

int rename(const char* from, const char* to) {
  const std::string& a = memory_path(from);
  const std::string& b = memory_path(to, nullptr, 1);
  if (a.empty() && b.empty()) return ::rename(from, to);
  if (a.empty() || b.empty()) return fail(EXDEV);
  return memory_rename(*served(), a, b);
}

int link(const char* existing, const char* name) {
  const std::string& a = memory_path(existing);
  const std::string& b = memory_path(name, nullptr, 1);
  if (a.empty() && b.empty()) return ::link(existing, name);
  if (a.empty() || b.empty()) return fail(EXDEV);
  Served& s = *served();
  Node* node = find(s, a, false);
  if (node == nullptr) return -1;
  if (node->directory) return fail(EPERM);
  if (s.names.contains(b)) return fail(EEXIST);
  if (const int e = parent_ready(s, b); e != 0) return fail(e);
  add_name(s, b, node);
  return 0;
}

int unlink(const char* path) {
  const std::string& p = memory_path(path);
  if (p.empty()) return ::unlink(path);
  Served& s = *served();
  const auto it = s.names.find(p);
  if (it == s.names.end()) {
    (void)find(s, p, false);  // sets errno
    return -1;
  }
  if (it->second->directory) return fail(EISDIR);
  drop_name(s, it);
  return 0;
}

int truncate(const char* path, off_t size) {
  const std::string& p = memory_path(path);
  if (p.empty()) return ::truncate(path, size);
  if (size < 0) return fail(EINVAL);
  Node* node = find(*served(), p, false);
  if (node == nullptr) return -1;
  if (node->directory) return fail(EISDIR);
  node->data.resize(static_cast<size_t>(size), '\0');
  node->mtime = tick(*served());
  return 0;
}

int mkdir(const char* path, unsigned perms) {
  const std::string& p = memory_path(path);
  if (p.empty()) return ::mkdir(path, perms);
  Served& s = *served();
  if (s.names.contains(p)) return fail(EEXIST);
  if (const int e = parent_ready(s, p); e != 0) return fail(e);
  add_name(s, p, make_node(s, true, perms & ~0022u));
  return 0;
}

int chmod(const char* path, unsigned perms) {
  const std::string& p = memory_path(path);
  if (p.empty()) return ::chmod(path, perms);
  Node* node = find(*served(), p, false);
  if (node == nullptr) return -1;
  node->perms = perms & 07777u;
  return 0;
}

int set_mtime(const char* path, const timespec& t) {
  const std::string& p = memory_path(path);
  if (p.empty()) {
    const timespec times[2] = {{0, UTIME_OMIT}, t};
    return ::utimensat(AT_FDCWD, path, times, 0);
  }
  Node* node = find(*served(), p, false);
  if (node == nullptr) return -1;
  node->mtime = t;
  return 0;
}

int statvfs(const char* path, struct statvfs* vfs) {
  bool slash = false;
  const std::string& p = memory_path(path, &slash);
  if (p.empty()) return ::statvfs(path, vfs);
  if (find(*served(), p, slash) == nullptr) return -1;
  *vfs = {};
  vfs->f_bsize = vfs->f_frsize = 4096;
  vfs->f_blocks = vfs->f_bfree = vfs->f_bavail = fsblkcnt_t{1} << 20;  // 4 GB
  return 0;
}

int chdir(const char* path) {
  bool slash = false;
  const std::string& p = memory_path(path, &slash);
  if (p.empty()) {
    if (::chdir(path) != 0) return -1;
    if (served()) {
      served()->cwd.clear();
      served()->scratch_in_cwd[0] = served()->scratch_in_cwd[1] = false;
    }
    return 0;
  }
  Node* node = find(*served(), p, slash);
  if (node == nullptr) return -1;
  if (!node->directory) return fail(ENOTDIR);
  served()->cwd = p;
  served()->scratch_in_cwd[0] = served()->scratch_in_cwd[1] = false;
  return 0;
}

std::string getcwd() {
  if (served() && !served()->cwd.empty()) return served()->cwd;
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return buf.c_str();
    if (errno != ERANGE || buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
}

bool list_directory(const char* path, std::vector<std::string>* names) {
  bool slash = false;
  const std::string& p = memory_path(path, &slash);
  if (p.empty()) {
    DIR* d = ::opendir(path);
    if (d == nullptr) return false;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names->emplace_back(name);
    }
    ::closedir(d);
    return true;
  }
  Served& s = *served();
  Node* node = find(s, p, slash);
  if (node == nullptr) return false;
  if (!node->directory) {
    errno = ENOTDIR;
    return false;
  }
  // Counted first, so that the list is made at its size.
  auto entry_of = [&](const std::string& name) {
    if (!is_under(s, name, p)) return std::string_view();
    const std::string_view rest = std::string_view(name).substr(p.size() + 1);
    return rest.find('/') == std::string_view::npos ? rest : std::string_view();
  };
  size_t count = 0;
  for (const auto& entry : s.names) count += entry_of(entry.first).empty() ? 0 : 1;
  names->reserve(names->size() + count);
  for (const auto& entry : s.names) {
    if (const std::string_view rest = entry_of(entry.first); !rest.empty())
      names->emplace_back(rest);
  }
  return true;
}

}  // namespace host
}  // namespace dos
