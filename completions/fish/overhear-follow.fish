# fish completion for overhear-follow: its options, and "configure".

function __overhear_follow_players
	busctl --user list --no-legend 2>/dev/null | string match -r '^org\.mpris\.MediaPlayer2\.\S+' | string replace org.mpris.MediaPlayer2. ''
end

complete -c overhear-follow -f
complete -c overhear-follow -n "__fish_use_subcommand" -a configure -d "Set the settings of an add-on the follower has open"
complete -c overhear-follow -n "__fish_seen_subcommand_from configure; and test (count (commandline -opc)) -eq 2" -a qvx-Songtrail
complete -c overhear-follow -n "__fish_seen_subcommand_from configure" -l cancel -d "Press Cancel instead of Ok"
complete -c overhear-follow -n "not __fish_seen_subcommand_from configure" -l addon -r -F -d "Load this add-on"
complete -c overhear-follow -n "not __fish_seen_subcommand_from configure" -l player -x -a "(__overhear_follow_players)" -d "Follow this MPRIS player only"
complete -c overhear-follow -n "not __fish_seen_subcommand_from configure" -l ignore-player -x -a "(__overhear_follow_players)" -d "Never follow this MPRIS player"
complete -c overhear-follow -n "not __fish_seen_subcommand_from configure" -l mpd -d "Follow MPD too (--mpd=ADDRESS for HOST[:PORT] or a socket)"
complete -c overhear-follow -n "not __fish_seen_subcommand_from configure" -l music-dir -x -a "(__fish_complete_directories)" -d "MPD's music directory"
complete -c overhear-follow -s h -l help -d "Show the usage"
complete -c overhear-follow -l version -d "Show the version"
