# fish completion for SoundPlay: its commands, their words and its options.

set -l commands next previous pause resume status play addon configure live-encoder quit

complete -c SoundPlay -n "not __fish_seen_subcommand_from $commands" -a "$commands"
complete -c SoundPlay -s d -l addon-dir -x -a "(__fish_complete_directories)" -d "Look for add-ons in DIR"
complete -c SoundPlay -s a -l addon -r -F -d "Open the add-on in PATH at start"
complete -c SoundPlay -s o -l output -x -a "pulse null" -d "Where the sound goes"
complete -c SoundPlay -s l -l live-encoder -d "Open the Live Encoder window"
complete -c SoundPlay -s f -l foreground -d "Stay in the foreground"
complete -c SoundPlay -s h -l help -d "Show the usage"
complete -c SoundPlay -l version -d "Show the version"
complete -c SoundPlay -n "__fish_seen_subcommand_from addon live-encoder; and not __fish_seen_subcommand_from open close" -x -a "open close"
complete -c SoundPlay -n "__fish_seen_subcommand_from configure" -l cancel -d "Press Cancel instead of Ok"
