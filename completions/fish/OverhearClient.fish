# fish completion for OverhearClient: it runs without arguments, or answers these.

complete -c OverhearClient -f
complete -c OverhearClient -n "test (count (commandline -opc)) -eq 1" -l help -d "Show the usage"
complete -c OverhearClient -n "test (count (commandline -opc)) -eq 1" -l version -d "Show the versions"
