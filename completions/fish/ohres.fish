# fish completion for ohres: its options and program files.

complete -c ohres -l check -d "Only tell by the exit status whether the resources are sound"
complete -c ohres -l register -d "Record each file in the launch registry"
complete -c ohres -l help -d "Show the usage"
complete -c ohres -l version -d "Show the version"
