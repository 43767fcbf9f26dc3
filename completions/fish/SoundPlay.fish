# fish completion for SoundPlay: its commands, their words and its options.

set -l commands next previous pause resume status play addon configure live-encoder quit

complete -c SoundPlay -n "not __fish_seen_subcommand_from $commands" -a "$commands"
complete -c SoundPlay -l addon-dir -x -a "(__fish_complete_directories)" -d "Look for add-ons in DIR"
complete -c SoundPlay -l addon -r -F -d "Open the add-on in PATH at start"
complete -c SoundPlay -l live-encoder -d "Open the Live Encoder window"
complete -c SoundPlay -l foreground -d "Stay in the foreground"
complete -c SoundPlay -l help -d "Show the usage"
complete -c SoundPlay -n "__fish_seen_subcommand_from addon live-encoder; and not __fish_seen_subcommand_from open close" -x -a "open close"
complete -c SoundPlay -n "__fish_seen_subcommand_from configure" -l cancel -d "Press Cancel instead of Ok"
