# fish completion for overhear-page: its options and their values.

complete -c overhear-page -f
complete -c overhear-page -s f -l format -x -a "html json text" -d "The form written"
complete -c overhear-page -s n -l songs -x -d "List at most N recent songs"
complete -c overhear-page -s o -l output -r -F -d "Write to PATH instead of standard output"
complete -c overhear-page -s i -l input -r -F -d "Read the report document from FILE"
complete -c overhear-page -s s -l stats -d "The statistics of the listens journal"
complete -c overhear-page -s p -l period -x -a "week month year all" -d "With --stats: the days counted"
complete -c overhear-page -s h -l help -d "Show the usage"
complete -c overhear-page -l version -d "Show the version"
