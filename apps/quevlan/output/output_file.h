#pragma once
// Output files as every writer of the host makes them: created inside their
// folder by name without following a link at that name and without replacing
// a file (openat with O_NOFOLLOW | O_EXCL), written in whole records whose
// every write is checked, renamed within the folder without replacing a file
// unless told to, closed with the result checked.
//
// Records: Add queues a record, Flush writes what is queued. When a write
// fails (a full disk), the file is cut back (ftruncate) to the end of its last
// record written whole, so it never ends in a piece of one, and error() says
// which file and why. Every call after a failure fails at once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace output {

class OutputFile {
public:
    OutputFile() = default;
    // Closes without a report: call Close() to learn whether it worked.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;

    // A new file name in directory (empty: "."). False when the name is
    // taken (error_number() EEXIST), by a file or a link alike.
    bool Create(const std::string& directory, const std::string& name);
    // A new file at the first free name of name.tmp, name.tmp.1, ...: a link
    // or a leftover at one of them is left alone.
    bool CreateTemporary(const std::string& directory, const std::string& name);
    // An existing regular file (not a link), for reading and continuing it.
    bool OpenExisting(const std::string& directory, const std::string& name);
    // A file a user named, created or continued at its end; a link at the
    // last part of the path is refused. A regular file that ends inside a
    // line (a run killed while writing) is cut back to its last whole line.
    bool OpenAppend(const std::string& path);

    // Queues a record; written by Flush, or at once when the queue is long.
    bool Add(std::string_view record);
    // Writes the queued records.
    bool Flush();
    // Add and Flush.
    bool Write(std::string_view record);
    // Overwrites size bytes at offset with text of the same length (a header
    // record kept open); the end of the file is not moved.
    bool WriteAt(std::uint64_t offset, std::string_view text);
    // The whole file as it is on disk.
    bool ReadAll(std::string& out);
    // Up to n bytes from offset (fewer at the end of the file).
    bool ReadAt(std::uint64_t offset, std::size_t n, std::string& out);
    // Cuts the file to size bytes (an existing file's cut last record).
    bool Truncate(std::uint64_t size);
    // Flushes and makes the data durable (fsync; files that cannot be
    // synced, such as devices, are taken as synced).
    bool Sync();
    // Flushes and closes; false when any of it failed.
    bool Close();

    // Renames the file within its folder, never replacing one: false
    // (EEXIST) when the name is taken. Open or closed.
    bool Rename(const std::string& name);
    // Renames the file over name (a temporary into place).
    bool Replace(const std::string& name);
    // Removes the file's name (a file that holds nothing of use).
    void Remove();

    bool IsOpen() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    // directory/name.
    const std::string& Path() const { return path_; }
    const std::string& Name() const { return name_; }
    const std::string& Directory() const { return directory_; }
    // Bytes in the file once the queue is written (the queue included).
    std::uint64_t Size() const { return size_ + buffer_.size(); }
    // "cannot write PATH: No space left on device", or empty.
    const std::string& error() const { return error_; }
    int error_number() const { return errno_; }

    // The queue is written once it holds this much.
    static constexpr std::size_t kQueueLimit = 64 * 1024;

private:
    bool OpenDirectory(const std::string& directory, const std::string& name);
    // shown: the path the messages name (default directory/name).
    bool OpenAt(const std::string& name, int flags, const std::string& shown = "");
    bool Fail(const std::string& what, int err);
    // Writes data, whose records end at ends (offsets in data); on a
    // failure the file is cut back to its last record written whole.
    bool WriteRecords(std::string_view data, std::span<const std::size_t> ends);
    void Reset();
    std::string PathOf(const std::string& name) const;

    int dir_ = -1;
    int fd_ = -1;
    bool append_ = false;
    bool failed_ = false;
    std::string directory_;
    std::string name_;
    std::string path_;
    std::string buffer_;
    // Where each queued record ends in buffer_.
    std::vector<std::size_t> ends_;
    std::uint64_t size_ = 0;  // on disk, whole records
    std::string error_;
    int errno_ = 0;
};

// directory/name as the writers name their files ("." when directory is empty).
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace output
