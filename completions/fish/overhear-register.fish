# fish completion for overhear-register: its options.

complete -c overhear-register -f
complete -c overhear-register -s q -l quiet -d "Print nothing on success"
complete -c overhear-register -l help -d "Show the usage"
complete -c overhear-register -l version -d "Show the version"
