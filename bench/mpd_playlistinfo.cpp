// The work an MPD client must do at least to have the whole queue: one
// "playlistinfo" over MPD_HOST's socket, every answer line taken apart into
// name and value by libmpdclient, nothing formatted or kept. Prints the number
// of queue entries and of answer bytes on one line, so a run can be checked:
//
//   bench_mpd_playlistinfo
//
// The peer of the 100,000-song report in bench/scripts/report.sh. Exits 1 with
// a line on standard error when MPD cannot be reached or answers an error.

#include <mpd/client.h>

#include <cstdio>
#include <cstring>

int main()
{
	// Host and port from MPD_HOST and MPD_PORT, as mpc takes them.
	mpd_connection* connection = mpd_connection_new(nullptr, 0, 30000);
	if (connection == nullptr || mpd_connection_get_error(connection) != MPD_ERROR_SUCCESS) {
		std::fprintf(stderr, "bench_mpd_playlistinfo: cannot reach mpd: %s\n",
			connection != nullptr ? mpd_connection_get_error_message(connection) : "out of memory");
		return 1;
	}
	unsigned long long entries = 0;
	unsigned long long bytes = 0;
	if (mpd_send_list_queue_meta(connection)) {
		while (mpd_pair* pair = mpd_recv_pair(connection)) {
			if (std::strcmp(pair->name, "file") == 0)
				entries++;
			bytes += std::strlen(pair->name) + std::strlen(pair->value) + 3;
			mpd_return_pair(connection, pair);
		}
	}
	if (mpd_connection_get_error(connection) != MPD_ERROR_SUCCESS
		|| !mpd_response_finish(connection)) {
		std::fprintf(stderr, "bench_mpd_playlistinfo: %s\n",
			mpd_connection_get_error_message(connection));
		mpd_connection_free(connection);
		return 1;
	}
	mpd_connection_free(connection);
	std::printf("%llu entries, %llu bytes\n", entries, bytes);
	return 0;
}
