# fish completion for overhear-listens: its commands, their options and the
# values those take.

set -l commands export record submit status forget requeue import rules login

function __overhear_listens_services
	set -l config (set -q XDG_CONFIG_HOME; and echo $XDG_CONFIG_HOME; or echo ~/.config)/overhear/listens.toml
	test -r $config; and sed -n 's/^[[:space:]]*\[service\.\([A-Za-z0-9_-]*\)\][[:space:]]*$/\1/p' $config
end

complete -c overhear-listens -f
complete -c overhear-listens -n "not __fish_seen_subcommand_from $commands" -a export -d "Write the listens of the journal to standard output"
complete -c overhear-listens -n "not __fish_seen_subcommand_from $commands" -a record -d "Enter every new listen into the journal"
complete -c overhear-listens -n "not __fish_seen_subcommand_from $commands" -a submit -d "Record, and hand every listen on to the services"
complete -c overhear-listens -n "not __fish_seen_subcommand_from $commands" -a status -d "Tell what the journal keeps"
complete -c overhear-listens -n "not __fish_seen_subcommand_from $commands" -a forget -d "Take listens out of the journal for good"
complete -c overhear-listens -n "not __fish_seen_subcommand_from $commands" -a requeue -d "Queue the listens a service refused again"
complete -c overhear-listens -n "not __fish_seen_subcommand_from $commands" -a import -d "Enter the listens of other programs' files"
complete -c overhear-listens -n "not __fish_seen_subcommand_from $commands" -a rules -d "Show what the rules would do"
complete -c overhear-listens -n "not __fish_seen_subcommand_from $commands" -a login -d "Sign in to a Last.fm or Libre.fm service"
complete -c overhear-listens -s h -l help -d "Show the usage"
complete -c overhear-listens -l version -d "Show the version"

set -l when "WHEN: seconds since 1970, or YYYY-MM-DD[THH:MM[:SS]][ZONE]"
complete -c overhear-listens -n "__fish_seen_subcommand_from export forget rules" -l since -x -d "From $when"
complete -c overhear-listens -n "__fish_seen_subcommand_from export forget" -l until -x -d "Up to $when"
complete -c overhear-listens -n "__fish_seen_subcommand_from export" -l format -x -a "listenbrainz jsonl csv" -d "The form written"
complete -c overhear-listens -n "__fish_seen_subcommand_from status" -l format -x -a "text json" -d "The form written"
complete -c overhear-listens -n "__fish_seen_subcommand_from import" -l format -x -a "listenbrainz lastfm scrobbler-log jsonl csv" -d "The form of the files"
complete -c overhear-listens -n "__fish_seen_subcommand_from record submit" -l interval -x -d "How often to ask for the song log, in seconds"
complete -c overhear-listens -n "__fish_seen_subcommand_from record submit" -l once -d "One pass, then exit"
complete -c overhear-listens -n "__fish_seen_subcommand_from submit" -l url -x -a "https://api.listenbrainz.org" -d "A ListenBrainz-compatible service"
complete -c overhear-listens -n "__fish_seen_subcommand_from submit" -l token-file -r -F -d "The user token of --url"
complete -c overhear-listens -n "__fish_seen_subcommand_from submit" -l timeout -x -d "The longest one submission may take, in seconds"
complete -c overhear-listens -n "__fish_seen_subcommand_from submit" -l batch-size -x -d "Listens per submission, 1 to 1000"
complete -c overhear-listens -n "__fish_seen_subcommand_from submit" -l insecure -d "Allow http:// to another host"
complete -c overhear-listens -n "__fish_seen_subcommand_from submit" -l quiet -d "No line for each pass"
complete -c overhear-listens -n "__fish_seen_subcommand_from forget import" -l dry-run -d "Only count"
complete -c overhear-listens -n "__fish_seen_subcommand_from forget" -l title -x -d "Titles matching this RE2 expression"
complete -c overhear-listens -n "__fish_seen_subcommand_from forget" -l artist -x -d "Artists matching this RE2 expression"
complete -c overhear-listens -n "__fish_seen_subcommand_from requeue" -l service -x -a "(__overhear_listens_services)" -d "Only the listens of this service"
complete -c overhear-listens -n "__fish_seen_subcommand_from import" -l from -x -a "listenbrainz lastfm librefm" -d "The listens count as sent to this service"
complete -c overhear-listens -n "__fish_seen_subcommand_from import" -F
complete -c overhear-listens -n "__fish_seen_subcommand_from rules; and not __fish_seen_subcommand_from test" -a test -d "Show what the rules would do"
complete -c overhear-listens -n "__fish_seen_subcommand_from login" -a "(__overhear_listens_services)"
