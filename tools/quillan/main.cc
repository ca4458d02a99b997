// quillan: the rule sorter of the inbox.
#include "tools/quillan/rule_sorter.h"

int main() { return korvan::quillan::run_rule_sorter(); }
