/*
 * Implements the host's recording core: a printf-style formatter, one worker thread that runs
 * posted jobs in order, and the HostState methods that record calls, write and rotate the log, and
 * drive device activation. Call records are appended under HostState's mutex through RecordLocked,
 * which bumps the generation counter; the public wrappers then release the lock and wake waiters
 * on `changed`. Activation and deactivation run on the host thread and drop the lock around the
 * driver call, so the record is made first and its result is filled in afterwards by sequence
 * number. The PropertyValue accessors return stored bytes only when the tag and size match.
 */
#include "host_state.h"

#include <vrhost/names.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/time.h>

namespace vrhost {

std::string Format(const char *format, ...)
{
	char stack[512];
	va_list args;
	va_start(args, format);
	va_list copy;
	// The first vsnprintf consumes `args`, so a copy is kept for a second pass when the text does
	// not fit in the stack buffer.
	va_copy(copy, args);
	const int needed = std::vsnprintf(stack, sizeof(stack), format, args);
	va_end(args);
	std::string out;
	if (needed < 0)
	{
		out = "<format error>";
	}
	else if (static_cast<size_t>(needed) < sizeof(stack))
	{
		out.assign(stack, static_cast<size_t>(needed));
	}
	else
	{
		// One extra byte makes room for the NUL that vsnprintf writes; the resize on the next line
		// but one drops it again.
		out.resize(static_cast<size_t>(needed) + 1);
		std::vsnprintf(&out[0], out.size(), format, copy);
		out.resize(static_cast<size_t>(needed));
	}
	va_end(copy);
	return out;
}

// ---- HostThread --------------------------------------------------------------------------

HostThread::HostThread() : thread_([this] { Run(); }) {}

// `stop_` is set under the lock so Run cannot miss it between its check and its wait. Run leaves
// only once the queue is empty, so queued jobs still run before the join.
HostThread::~HostThread()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stop_ = true;
	}
	wake_.notify_all();
	if (thread_.joinable())
		thread_.join();
}

void HostThread::Post(std::function<void()> job)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		jobs_.push_back(std::move(job));
	}
	wake_.notify_all();
}

void HostThread::WaitIdle()
{
	// Waiting here from inside a job would never end, because `busy_` stays true until that job
	// returns.
	if (IsCurrent())
		return;
	std::unique_lock<std::mutex> lock(mutex_);
	idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void HostThread::Run()
{
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;)
	{
		wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
		if (jobs_.empty())
			break;  // stop requested and nothing left
		std::function<void()> job = std::move(jobs_.front());
		jobs_.pop_front();
		busy_ = true;
		// The lock is released while the job runs, so other threads can Post or wait, and the job
		// itself may Post more work.
		lock.unlock();
		job();
		lock.lock();
		busy_ = false;
		// `idle_` is signalled only when the queue has drained. WaitIdle's predicate also rechecks
		// `busy_`.
		if (jobs_.empty())
			idle_.notify_all();
	}
	// This wakes any WaitIdle caller still blocked once the loop has stopped.
	idle_.notify_all();
}

// ---- HostState ---------------------------------------------------------------------------

namespace {

// Where a full log file goes: "vrserver.log" becomes "vrserver.previous.log", a name without
// an ending gets ".previous".
std::string PreviousLogPath(const std::string &path)
{
	const size_t slash = path.find_last_of('/');
	const size_t dot = path.find_last_of('.');
	// "logs/run" has no dot and becomes "logs/run.previous". In "a.b/log" the dot lies before the
	// slash, so ".previous" is appended. A leading-dot name such as ".log" has `slash` at npos,
	// which plus 1 wraps to 0 and equals `dot`, so it is also treated as having no ending.
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
		return path + ".previous";
	return path.substr(0, dot) + ".previous" + path.substr(dot);
}

}  // namespace

HostState::HostState(HostOptions opts) : options(std::move(opts))
{
	if (!options.log_file_path.empty())
	{
		// Opening in append mode keeps earlier lines. If opening fails, the stream stays closed
		// and WriteLogLine skips the file.
		log_file_.open(options.log_file_path, std::ios::out | std::ios::app);
		if (!log_file_)
		{
			// Still usable without the file: say so on the stream, if there is one.
			if (options.log_stream)
				*options.log_stream << "vrhost: cannot open log file " << options.log_file_path << "\n";
		}
		std::error_code ec;
		// The existing size counts toward the rotation limit; a size that cannot be read counts as
		// 0.
		const auto size = std::filesystem::file_size(options.log_file_path, ec);
		log_file_bytes_ = ec ? 0 : static_cast<uint64_t>(size);
	}
	// The worker thread starts last, after the options and log file are ready.
	thread_.reset(new HostThread());
}

HostState::~HostState()
{
	// The thread is destroyed first, so jobs still queued run to completion while the rest of the
	// state still exists.
	thread_.reset();
}

uint64_t HostState::RecordLocked(CallDirection direction, const std::string &interface_name, const std::string &method, std::string args, std::string result)
{
	CallRecord record;
	// Sequences start at 1 and rise by one per record; SetResultLocked depends on this.
	record.sequence = next_sequence++;
	record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	record.direction = direction;
	record.interface_name = interface_name;
	record.method = method;
	record.args = std::move(args);
	record.result = std::move(result);
	const std::thread::id id = std::this_thread::get_id();
	auto it = thread_numbers.find(id);
	if (it == thread_numbers.end())
		it = thread_numbers.emplace(id, static_cast<uint32_t>(thread_numbers.size() + 1)).first;
	record.thread = it->second;
	// `thread_` is checked because it can be null while the constructor is still running.
	record.on_host_thread = thread_ && thread_->IsCurrent();
	++call_counts[interface_name + "::" + method];
	const uint64_t sequence = record.sequence;
	calls.push_back(std::move(record));
	// Trimming removes only the oldest records, so `calls` stays a run of consecutive sequence
	// numbers.
	TrimLocked(calls);
	// This only bumps the generation; the caller wakes waiters with Notify after unlocking.
	NotifyLocked();
	return sequence;
}

void HostState::SetResultLocked(uint64_t sequence, std::string result)
{
	if (calls.empty() || sequence < calls.front().sequence)
		return;  // dropped by max_history
	// With the oldest record at 41, sequence 45 gives index 4.
	const size_t index = static_cast<size_t>(sequence - calls.front().sequence);
	// This guards against a sequence that is past the newest record.
	if (index < calls.size() && calls[index].sequence == sequence)
		calls[index].result = std::move(result);
	NotifyLocked();
}

uint64_t HostState::RecordInbound(const std::string &interface_name, const std::string &method, std::string args, std::string result)
{
	uint64_t sequence;
	{
		std::lock_guard<std::mutex> lock(mutex);
		sequence = RecordLocked(CallDirection::FromDriver, interface_name, method, std::move(args), std::move(result));
	}
	Notify();
	return sequence;
}

uint64_t HostState::BeginOutbound(const std::string &interface_name, const std::string &method, std::string args)
{
	uint64_t sequence;
	{
		std::lock_guard<std::mutex> lock(mutex);
		sequence = RecordLocked(CallDirection::ToDriver, interface_name, method, std::move(args), std::string());
	}
	Notify();
	return sequence;
}

void HostState::CompleteOutbound(uint64_t sequence, std::string result)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		SetResultLocked(sequence, std::move(result));
	}
	Notify();
}

bool HostState::IsContainerValidLocked(vr::PropertyContainerHandle_t container) const
{
	// A handle is the device index plus 1, so handle 1 means device 0. The invalid handle and
	// handles above the device limit are rejected.
	if (container == vr::k_ulInvalidPropertyContainer || container > vr::k_unMaxTrackedDeviceCount)
		return false;
	return devices.count(static_cast<uint32_t>(container - 1)) != 0;
}

void HostState::WriteLogLine(const std::string &line)
{
	std::string out;
	if (options.log_timestamps)
	{
		struct timeval tv;
		gettimeofday(&tv, nullptr);
		struct tm local;
		const time_t seconds = tv.tv_sec;
		localtime_r(&seconds, &local);
		// The prefix looks like "14:03:07.250 ", with milliseconds from `tv_usec`.
		out = Format("%02d:%02d:%02d.%03ld ", local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(tv.tv_usec / 1000));
	}
	// The prefix is kept to stamp the rotation note as well.
	const std::string prefix = out;
	out += line;
	out += '\n';
	std::lock_guard<std::mutex> lock(log_mutex_);
	if (options.log_stream)
	{
		*options.log_stream << out;
		options.log_stream->flush();
	}
	if (!log_file_.is_open())
		return;
	// Rotation needs a nonzero limit and a non-empty file. A line larger than the limit is
	// therefore written to an empty file rather than rotating again. With a limit of 1000, 990
	// bytes already written and a 20-byte line, the file rotates.
	if (options.log_file_max_bytes && log_file_bytes_ > 0 && log_file_bytes_ + out.size() > options.log_file_max_bytes)
	{
		const std::string moved = RotateLogLocked();
		// If the reopen fails, this line reaches only the stream.
		if (!log_file_.is_open())
			return;
		// The note becomes the first line of the new file and counts toward its size.
		const std::string note = prefix + "vrhost: " + moved + "\n";
		log_file_ << note;
		log_file_bytes_ += note.size();
	}
	log_file_ << out;
	log_file_.flush();
	log_file_bytes_ += out.size();
}

std::string HostState::RotateLogLocked()
{
	// The stream is closed before the file is moved.
	log_file_.close();
	const std::string previous = PreviousLogPath(options.log_file_path);
	std::error_code ec;
	std::filesystem::rename(options.log_file_path, previous, ec);
	// Should the move fail, the file starts afresh all the same: the log stays bounded.
	log_file_.open(options.log_file_path, std::ios::out | std::ios::trunc);
	log_file_bytes_ = 0;
	// Only the file name is kept. Without a slash, npos plus 1 wraps to 0 and the whole path
	// remains.
	const std::string name = previous.substr(previous.find_last_of('/') + 1);
	return ec ? "the lines before this one are lost: " + name + " could not be made (" + ec.message() + ")"
	          : "the lines before this one are in " + name;
}

void HostState::StartNewSessionLocked()
{
	devices.clear();
	property_store.clear();
	NotifyLocked();
}

void HostState::ActivateOnHostThread(uint32_t index)
{
	vr::ITrackedDeviceServerDriver *driver = nullptr;
	uint64_t sequence = 0;
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it = devices.find(index);
		// Only a device that is Added and has a driver is activated, so a second job for the same
		// device does nothing.
		if (it == devices.end() || it->second.state != DeviceState::Added || !it->second.driver)
			return;
		// Activating marks the call as in progress while the lock is released.
		it->second.state = DeviceState::Activating;
		driver = it->second.driver;
		sequence = RecordLocked(CallDirection::ToDriver, "ITrackedDeviceServerDriver", "Activate",
		                        Format("unObjectId=%u serial=%s", index, Quote(it->second.serial).c_str()), std::string());
	}
	Notify();

	// The call runs without the lock, so the driver can call back into the host interfaces, which
	// take `mutex`.
	const vr::EVRInitError result = driver->Activate(index);

	{
		std::lock_guard<std::mutex> lock(mutex);
		// The device is looked up again because the map may have been cleared during the call.
		auto it = devices.find(index);
		if (it != devices.end())
		{
			it->second.activate_result = result;
			it->second.state = result == vr::VRInitError_None ? DeviceState::Active : DeviceState::ActivateFailed;
		}
		// The result is recorded even if the device is gone.
		SetResultLocked(sequence, InitErrorName(result));
	}
	Notify();
	if (result != vr::VRInitError_None)
		HostLog(Format("device %u: Activate returned %s", index, InitErrorName(result).c_str()));
}

void HostState::DeactivateOnHostThread(uint32_t index)
{
	vr::ITrackedDeviceServerDriver *driver = nullptr;
	uint64_t sequence = 0;
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it = devices.find(index);
		// Only an Active device is deactivated.
		if (it == devices.end() || it->second.state != DeviceState::Active)
			return;
		driver = it->second.driver;
		sequence = RecordLocked(CallDirection::ToDriver, "ITrackedDeviceServerDriver", "Deactivate", Format("device=%u", index), std::string());
	}
	Notify();

	driver->Deactivate();

	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it = devices.find(index);
		if (it != devices.end())
			it->second.state = DeviceState::Deactivated;
		// Deactivate returns nothing, so the record gets an empty result.
		SetResultLocked(sequence, std::string());
	}
	Notify();
}

// ---- PropertyValue -------------------------------------------------------------------------

PropertyValue MakePropertyValue(vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag, const void *data, uint32_t size)
{
	PropertyValue value;
	value.prop = prop;
	value.tag = tag;
	// Null data or zero size leaves `bytes` empty, but the text is still decoded.
	if (data && size)
		value.bytes.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
	value.text = DecodePropertyValue(tag, data, size);
	return value;
}

namespace {

template <typename T>
std::optional<T> Typed(const PropertyValue &value, vr::PropertyTypeTag_t tag)
{
	// The size must match exactly. memcpy reads from the byte buffer without relying on its
	// alignment.
	if (value.is_error || value.tag != tag || value.bytes.size() != sizeof(T))
		return std::nullopt;
	T out;
	std::memcpy(&out, value.bytes.data(), sizeof(T));
	return out;
}

}  // namespace

std::optional<bool> PropertyValue::AsBool() const
{
	// Only the bytes 0 and 1 are accepted as a bool.
	if (is_error || tag != vr::k_unBoolPropertyTag || bytes.size() != 1 || bytes[0] > 1)
		return std::nullopt;
	return bytes[0] != 0;
}

std::optional<float> PropertyValue::AsFloat() const { return Typed<float>(*this, vr::k_unFloatPropertyTag); }
std::optional<int32_t> PropertyValue::AsInt32() const { return Typed<int32_t>(*this, vr::k_unInt32PropertyTag); }
std::optional<uint64_t> PropertyValue::AsUint64() const { return Typed<uint64_t>(*this, vr::k_unUint64PropertyTag); }
std::optional<double> PropertyValue::AsDouble() const { return Typed<double>(*this, vr::k_unDoublePropertyTag); }

std::optional<std::string> PropertyValue::AsString() const
{
	if (is_error || tag != vr::k_unStringPropertyTag)
		return std::nullopt;
	std::string out(bytes.begin(), bytes.end());
	// The text is cut at the first NUL, so a stored terminator is dropped. Without one, all the
	// bytes are kept.
	const size_t nul = out.find('\0');
	if (nul != std::string::npos)
		out.resize(nul);
	return out;
}

}  // namespace vrhost
