# fish completion for ohattr: its commands, attribute types and names, files.

set -l commands add list get remove
set -l names Audio:Artist Audio:Album Audio:Title Audio:Track BEOS:TYPE

complete -c ohattr -n "not __fish_seen_subcommand_from $commands" -f -a add -d "Set an attribute"
complete -c ohattr -n "not __fish_seen_subcommand_from $commands" -f -a list -d "List the attributes of files"
complete -c ohattr -n "not __fish_seen_subcommand_from $commands" -f -a get -d "Print one attribute's value"
complete -c ohattr -n "not __fish_seen_subcommand_from $commands" -f -a remove -d "Remove an attribute"
complete -c ohattr -n "not __fish_seen_subcommand_from $commands" -l help -d "Show the usage"
complete -c ohattr -n "not __fish_seen_subcommand_from $commands" -l version -d "Show the version"
complete -c ohattr -n "__fish_seen_subcommand_from add" -s t -x -a "string mime int32 int64" -d "The attribute's type"
complete -c ohattr -n "__fish_seen_subcommand_from add" -l skip-unsupported -d "Warn instead of failing without user attributes"
complete -c ohattr -n "__fish_seen_subcommand_from add get remove" -a "$names"
