// A connection to another team: handshake, framed writes, acks, reader thread.

#include "Connection.h"

#include "FrameWriter.h"

#include <kernel/OS.h>

#include <system_error>

namespace BPrivate {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr bigtime_t kDefaultPartialFrameTimeout = 10 * 1000 * 1000;

void encode(const frame_header& header, uint8 out[kFrameHeaderSize])
{
	encode_frame_header(header, out);
}

// Reads from a blocking-by-poll socket until one whole frame is in `reader`.
status_t read_one_frame(int fd, FrameReader& reader, bigtime_t deadline, frame_header* header)
{
	for (;;) {
		const uint8* payload;
		status_t status = reader.Next(header, &payload);
		if (status != B_WOULD_BLOCK)
			return status;
		status = wait_until_readable(fd, deadline);
		if (status != B_OK)
			return status == B_WOULD_BLOCK ? B_TIMED_OUT : status;
		uint8* space;
		size_t available;
		status = reader.Space(kFrameHeaderSize, &space, &available);
		if (status != B_OK)
			return status;
		size_t got;
		status = read_now(fd, space, available, &got);
		if (status != B_OK)
			return status;
		reader.Commit(got);
	}
}

} // namespace

bigtime_t peer_deadline(size_t size)
{
	return deadline_after(kPeerStallTimeout
		+ static_cast<bigtime_t>(size / kSlowestPeerBytesPerSecond) * 1000 * 1000);
}

Connection::Connection(UniqueFd fd, ConnectionOwner* owner, bool incoming)
	: fFd(std::move(fd)),
	  fOwner(owner),
	  fIncoming(incoming),
	  fPartialFrameTimeout(kDefaultPartialFrameTimeout)
{
}

Connection::~Connection()
{
	if (fThread.joinable()) {
		// Only the reader thread's own last reference can end here.
		fThread.detach();
	}
}

status_t greet_peer(const std::string& path, team_id team, const frame_header& hello,
	bigtime_t deadline, UniqueFd* fd, FrameReader* reader, frame_header* answer)
{
	UniqueFd made;
	status_t status = unix_connect(path, deadline, &made);
	if (status != B_OK)
		return status;

	// The socket file sits in our private directory, but check who answers
	// anyway: the team named by the file, run by this user.
	peer_credentials credentials;
	status = unix_peer_credentials(made.Get(), &credentials);
	if (status != B_OK)
		return status;
	if (!is_own_user(credentials))
		return B_PERMISSION_DENIED;
	if (credentials.pid != team)
		return B_BAD_PORT_ID;

	uint8 encoded[kFrameHeaderSize];
	encode(hello, encoded);
	iovec vector = {encoded, sizeof(encoded)};
	status = write_fully(made.Get(), &vector, 1, deadline);
	if (status != B_OK)
		return status == B_BUSTED_PIPE ? B_BAD_PORT_ID : status;

	status = read_one_frame(made.Get(), *reader, deadline, answer);
	if (status == B_BUSTED_PIPE)
		return B_BAD_PORT_ID;
	if (status != B_OK)
		return status;
	if (answer->kind == frame_kind::refuse)
		return answer->status;
	if (answer->kind != frame_kind::hello || answer->target.team != team)
		return B_BAD_PORT_ID;
	*fd = std::move(made);
	return B_OK;
}

void refuse_now(int fd, status_t status)
{
	frame_header refusal;
	refusal.kind = frame_kind::refuse;
	refusal.status = status;
	uint8 encoded[kFrameHeaderSize];
	encode(refusal, encoded);
	size_t written;
	// A fresh socket's buffer is empty; a peer that cannot take 48 bytes
	// learns of the refusal from the closed socket.
	write_now(fd, encoded, sizeof(encoded), &written);
}

status_t Connection::Open(const std::string& path, team_id team, ConnectionOwner* owner,
	bigtime_t deadline, std::shared_ptr<Connection>* connection)
{
	UniqueFd fd;
	FrameReader reader;
	frame_header answer;
	status_t status = greet_peer(path, team, owner->OwnHello(), deadline, &fd, &reader, &answer);
	if (status != B_OK)
		return status;
	std::shared_ptr<Connection> made(new Connection(std::move(fd), owner, false));
	made->fReader = std::move(reader);
	made->fPeerTeam = answer.target.team;
	made->fSocketPeer.pid = team;
	made->fPeerIncarnation = answer.target.incarnation;
	*connection = std::move(made);
	return B_OK;
}

std::shared_ptr<Connection> Connection::Adopt(UniqueFd fd, const peer_credentials& credentials,
	ConnectionOwner* owner, bigtime_t partialFrameTimeout)
{
	std::shared_ptr<Connection> made(new Connection(std::move(fd), owner, true));
	made->fPartialFrameTimeout = partialFrameTimeout;
	made->fSocketPeer = credentials;
	made->fHelloDeadline = deadline_after(min_c(kHelloTimeout, partialFrameTimeout));
	return made;
}

status_t Connection::Start()
{
	try {
		fThread = std::thread([self = shared_from_this()] { self->_Run(); });
	} catch (const std::system_error&) {
		// Out of threads (a process limit): refuse this peer, not the team.
		Close();
		return B_NO_MEMORY;
	}
	return B_OK;
}

void Connection::Join()
{
	if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id())
		fThread.join();
}

bool Connection::GreetIfReady()
{
	status_t status = _Greet(false);
	if (status == B_WOULD_BLOCK)
		return false;
	if (status != B_OK)
		Close();
	return true;
}

status_t Connection::_Greet(bool wait)
{
	const peer_credentials& credentials = fSocketPeer;
	status_t status = B_OK;
	// Answers go into a fresh socket's empty buffer: without waiting on the
	// accept thread, with a short bound on a greeting thread.
	const bigtime_t answerTimeout = wait ? 100000 : 0;

	frame_header refusal;
	refusal.kind = frame_kind::refuse;
	if (!is_own_user(credentials)) {
		// Say why before anything of the peer is read.
		refusal.status = B_PERMISSION_DENIED;
	} else {
		frame_header hello;
		if (wait) {
			status = read_one_frame(fFd.Get(), fReader, fHelloDeadline, &hello);
		} else {
			const uint8* payload;
			status = fReader.Next(&hello, &payload);
			if (status == B_WOULD_BLOCK) {
				uint8* space;
				size_t available;
				size_t got = 0;
				status = fReader.Space(kFrameHeaderSize, &space, &available);
				if (status == B_OK)
					status = read_now(fFd.Get(), space, available, &got);
				if (status == B_OK) {
					fReader.Commit(got);
					status = fReader.Next(&hello, &payload);
				}
			}
		}
		if (status != B_OK)
			return status;
		if (hello.kind != frame_kind::hello)
			return B_BAD_DATA;
		refusal.status = fOwner->Admit(credentials, hello);
		if (refusal.status == B_OK && hello.target.port >= 0) {
			// A direct channel: the owner takes the socket (rule 4).
			UniqueFd fd;
			{
				std::lock_guard<std::mutex> guard(fLock);
				if (fClosed.load())
					return B_BAD_PORT_ID;
				fd = std::move(fFd);
				fClosed.store(true);
			}
			fOwner->ChannelOffered(std::move(fd), std::move(fReader), hello);
			return kHandedOver;
		}
		if (refusal.status == B_OK) {
			fPeerTeam = hello.target.team;
			fPeerIncarnation = hello.target.incarnation;
			// The owner has the connection before the peer hears that it is
			// connected: a peer that does not listen is reached back only
			// over it. Held as the writer meanwhile, so that what this side
			// sends goes out behind the answer.
			std::unique_lock<std::mutex> lock(fLock);
			fWriterActive = true;
			lock.unlock();
			fOwner->ConnectionReady(shared_from_this());
			uint8 answer[kFrameHeaderSize];
			encode(fOwner->OwnHello(), answer);
			iovec vector = {answer, sizeof(answer)};
			const bigtime_t deadline = deadline_after(answerTimeout);
			status = write_fully(fFd.Get(), &vector, 1, deadline);
			lock.lock();
			_ReleaseWriter(deadline, lock);
			if (status == B_OK)
				fGreeted = true;
			else
				_CloseLocked();
			return status;
		}
	}
	uint8 answer[kFrameHeaderSize];
	encode(refusal, answer);
	iovec vector = {answer, sizeof(answer)};
	write_fully(fFd.Get(), &vector, 1, deadline_after(answerTimeout));
	Close();
	return refusal.status;
}

void Connection::_Run()
{
	std::shared_ptr<Connection> self = shared_from_this();
	if (fIncoming && !fGreeted) {
		if (_Greet(true) != B_OK) {
			Close();
			fOwner->ConnectionClosed(self);
			return;
		}
	}

	// Frames that came in behind the peer's hello.
	bool open = _ReadFrames();
	while (open && IsOpen()) {
		bool wantOut;
		{
			std::lock_guard<std::mutex> guard(fLock);
			wantOut = fWantOut;
		}
		socket_readiness ready;
		status_t status = wait_for_socket(fFd.Get(), wantOut, fFrameDeadline, &ready);
		if (status == B_INTERRUPTED)
			continue;
		if (status == B_TIMED_OUT) {
			if (timeout_until(fFrameDeadline) > 0)
				continue;
			// A frame was not whole in time: the peer is stuck or hostile.
			break;
		}
		if (status != B_OK)
			break;
		if (ready.writable)
			_FlushControlNow();
		if (ready.readable) {
			uint8* space;
			size_t available;
			if (fReader.Space(kReadChunk, &space, &available) != B_OK)
				break;
			size_t got;
			if (read_now(fFd.Get(), space, available, &got) != B_OK)
				break;
			fReader.Commit(got);
			open = _ReadFrames();
		}
	}
	Close();
	fOwner->ConnectionClosed(self);
}

bigtime_t Connection::_FrameDeadline(bool frameCompleted)
{
	if (!fReader.HasPartialFrame() && !fReader.HasPartialMessage())
		return B_INFINITE_TIMEOUT;
	// The clock starts with a frame's first byte and only a whole frame
	// restarts it: trickled bytes do not.
	if (frameCompleted || fFrameDeadline == B_INFINITE_TIMEOUT)
		return deadline_after(fPartialFrameTimeout);
	return fFrameDeadline;
}

bool Connection::_ReadFrames()
{
	uint64 taken = fReader.FramesTaken();
	for (;;) {
		frame_header header;
		const uint8* payload;
		status_t status = fReader.Next(&header, &payload);
		if (status == B_WOULD_BLOCK)
			break;
		if (status != B_OK || !_Dispatch(header, payload))
			return false;
	}
	fFrameDeadline = _FrameDeadline(fReader.FramesTaken() != taken);
	return true;
}

bool Connection::_Dispatch(const frame_header& header, const uint8* payload)
{
	switch (header.kind) {
		case frame_kind::ack: {
			std::lock_guard<std::mutex> guard(fLock);
			auto found = fWaiting.find(header.sequence);
			if (found != fWaiting.end()) {
				found->second->done = true;
				found->second->status = header.status;
				found->second->arrived.notify_one();
				fWaiting.erase(found);
			}
			return true;
		}
		case frame_kind::message:
		case frame_kind::query: {
			{
				std::lock_guard<std::mutex> guard(fLock);
				// Rule 6: its ack could not go out any more.
				if (fClosed.load())
					return false;
				fHandingOver = true;
			}
			fOwner->FrameArrived(*this, header, payload);
			std::lock_guard<std::mutex> guard(fLock);
			fHandingOver = false;
			if (fCloseWhenAnswered) {
				_CloseLocked();
				return false;
			}
			return true;
		}
		default:
			// Hellos and refusals belong to the handshake only.
			return false;
	}
}

status_t Connection::_AcquireWriter(bigtime_t deadline, std::unique_lock<std::mutex>& lock)
{
	while (fWriterActive && !fClosed.load()) {
		if (deadline == B_INFINITE_TIMEOUT)
			fWriterFree.wait(lock);
		else if (fWriterFree.wait_for(lock, std::chrono::microseconds(timeout_until(deadline)))
				== std::cv_status::timeout
			&& fWriterActive) {
			return B_TIMED_OUT;
		}
	}
	if (fClosed.load())
		return kNotSent;
	fWriterActive = true;
	return B_OK;
}

// Writes the queued acks and gives up the stream. Called with the lock held,
// as the writer.
status_t Connection::_ReleaseWriter(bigtime_t deadline, std::unique_lock<std::mutex>& lock)
{
	status_t status = B_OK;
	while (!fControl.empty() && status == B_OK) {
		std::string pending;
		pending.swap(fControl);
		lock.unlock();
		iovec vector = {pending.data(), pending.size()};
		size_t written;
		status = write_fully(fFd.Get(), &vector, 1, deadline, kPeerStallTimeout, &written);
		lock.lock();
	}
	fWriterActive = false;
	fWantOut = false;
	fWriterFree.notify_one();
	return status;
}

// Writes a message as pieces of at most kMaxFramePayload, each behind the
// acks queued meanwhile (rule 1). Called with the lock held, as the writer;
// returns with it held.
status_t Connection::_WritePieces(const frame_header& header, span_list payload, bigtime_t deadline,
	std::unique_lock<std::mutex>& lock, bool* started)
{
	MessageFrames frames(header, payload);
	std::string pending;
	for (;;) {
		pending.clear();
		pending.swap(fControl);
		if (!frames.NextPiece(pending)) {
			// Nothing more of the message: the acks stay queued for
			// _ReleaseWriter.
			pending.swap(fControl);
			return B_OK;
		}
		lock.unlock();
		size_t written = 0;
		status_t status = write_fully(fFd.Get(), frames, deadline, kPeerStallTimeout, &written);
		lock.lock();
		// The acks in front of the piece are not the message.
		if (written > pending.size())
			*started = true;
		if (status != B_OK)
			return status;
	}
}

status_t Connection::Request(frame_header header, span_list payload, bigtime_t writeDeadline,
	bigtime_t ackDeadline)
{
	const size_t size = payload.size;
	// Rule 5: whatever the caller allows, a peer that does not take the
	// message in time is let go.
	bigtime_t peerDeadline = peer_deadline(size);
	writeDeadline = min_c(writeDeadline, peerDeadline);
	Waiter waiter;
	std::unique_lock<std::mutex> lock(fLock);
	status_t status = _AcquireWriter(writeDeadline, lock);
	if (status != B_OK)
		return status;
	header.sequence = fNextSequence++;
	if (fNextSequence == 0)
		fNextSequence = 1;
	fWaiting[header.sequence] = &waiter;

	bool started = false;
	status = _WritePieces(header, payload, writeDeadline, lock, &started);
	const bool whole = status == B_OK;
	if (whole)
		status = _ReleaseWriter(writeDeadline, lock);
	else {
		fWriterActive = false;
		fWriterFree.notify_one();
	}
	// Rule 7: a peer that went after the whole message was out may have
	// taken it, and its ack may be on the way in: that is for the ack, or
	// the close the reader meets, to say.
	if (status != B_OK && !(whole && status == B_BUSTED_PIPE)) {
		fWaiting.erase(header.sequence);
		// Part of a frame may be out: the stream cannot be trusted any more.
		_CloseLocked();
		if (status != B_BUSTED_PIPE)
			return status;
		return started ? B_BAD_PORT_ID : kNotSent;
	}

	if (ackDeadline == 0) {
		// Nobody waits for this ack; when it comes, it finds no waiter.
		fWaiting.erase(header.sequence);
		return B_OK;
	}
	// The peer acks as soon as the last byte is in (rule 5).
	bigtime_t peerAckDeadline = peer_deadline(size);
	bool peerLate = peerAckDeadline < ackDeadline;
	ackDeadline = min_c(ackDeadline, peerAckDeadline);
	while (!waiter.done && !fClosed.load()) {
		if (waiter.arrived.wait_for(lock, std::chrono::microseconds(timeout_until(ackDeadline)))
				== std::cv_status::timeout
			&& !waiter.done) {
			if (timeout_until(ackDeadline) == 0)
				break;
		}
	}
	if (!waiter.done) {
		fWaiting.erase(header.sequence);
		if (fClosed.load())
			return B_BAD_PORT_ID;
		if (peerLate)
			_CloseLocked();
		return B_TIMED_OUT;
	}
	return waiter.status;
}

void Connection::Answer(uint32 sequence, status_t status)
{
	frame_header ack;
	ack.kind = frame_kind::ack;
	ack.sequence = sequence;
	ack.status = status;
	uint8 encoded[kFrameHeaderSize];
	encode(ack, encoded);

	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fControl.size() >= kAckQueueLimit) {
			// The peer sends but does not read its answers (rule 1).
			_CloseLocked();
			return;
		}
		fControl.append(reinterpret_cast<const char*>(encoded), sizeof(encoded));
		if (fWriterActive)
			return; // the writer flushes it before it lets go (rule 1)
	}
	_FlushControlNow();
}

// Writes queued acks as far as the socket takes them now; the reader thread
// waits for room for the rest.
void Connection::_FlushControlNow()
{
	std::unique_lock<std::mutex> lock(fLock);
	if (fWriterActive || fControl.empty()) {
		fWantOut = false;
		return;
	}
	fWriterActive = true;
	std::string pending;
	pending.swap(fControl);
	lock.unlock();
	size_t written = 0;
	status_t status = write_now(fFd.Get(), pending.data(), pending.size(), &written);
	lock.lock();
	if (written < pending.size())
		fControl.insert(0, pending, written, std::string::npos);
	fWriterActive = false;
	fWantOut = !fControl.empty();
	fWriterFree.notify_one();
	if (status != B_OK)
		_CloseLocked();
}

void Connection::Close()
{
	std::lock_guard<std::mutex> guard(fLock);
	_CloseLocked();
}

void Connection::CloseWhenAnswered()
{
	std::lock_guard<std::mutex> guard(fLock);
	if (fHandingOver)
		fCloseWhenAnswered = true;
	else
		_CloseLocked();
}

void Connection::_CloseLocked()
{
	if (fClosed.exchange(true))
		return;
	// Wakes the reader's wait; the descriptor itself is closed with the object.
	shut_down_socket(fFd.Get());
	for (auto& [sequence, waiter] : fWaiting)
		waiter->arrived.notify_one();
	fWaiting.clear();
	fWriterFree.notify_all();
}

} // namespace BPrivate
