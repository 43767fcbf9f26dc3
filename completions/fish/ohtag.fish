# fish completion for ohtag: its options and audio files.

complete -c ohtag -s n -l dry-run -d "Show what would be set, set nothing"
complete -c ohtag -s q -l quiet -d "Print nothing on success"
complete -c ohtag -l help -d "Show the usage"
complete -c ohtag -l version -d "Show the version"
