# fish completion for OverhearServer: it runs without arguments, or answers these.

complete -c OverhearServer -f
complete -c OverhearServer -n "test (count (commandline -opc)) -eq 1" -l help -d "Show the usage"
complete -c OverhearServer -n "test (count (commandline -opc)) -eq 1" -l version -d "Show the versions"
