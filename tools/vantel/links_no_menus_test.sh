#!/bin/sh
# vantel links the base of the client core only: none of the address book,
# the editor, the password prompt or the menus is in it. Each name is first
# looked up in korvan, which has them all, so a name that no longer exists
# (renamed, or an nm that reads nothing) fails here instead of passing.
# Usage: links_no_menus_test.sh VANTEL KORVAN
set -u
vantel=$1
korvan=$2
names='korvan::rebuild_address_index(
korvan::write_selected_addresses(
korvan::show_address_list_file(
korvan::run_editor(
korvan::edit_draft_until_valid(
korvan::prompt_password(
korvan::options_menu(
korvan::inbox_menu('
in_korvan=$(nm -C --defined-only "$korvan") || exit 1
in_vantel=$(nm -C --defined-only "$vantel") || exit 1
status=0
echo "$names" | while IFS= read -r name; do
  if ! printf '%s\n' "$in_korvan" | grep -qF -- "$name"; then
    echo "not in korvan either, so the check means nothing: $name"
    exit 1
  fi
  if printf '%s\n' "$in_vantel" | grep -qF -- "$name"; then
    echo "vantel links $name"
    exit 1
  fi
done || status=1
[ $status -eq 0 ] && echo "vantel holds none of the menus, editor, address book or password prompt"
exit $status
