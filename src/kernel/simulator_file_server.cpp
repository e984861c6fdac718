/*
 * Replays a recorded file through the byte server it derives from. Each Pump first works off bytes
 * left in the buffer, then reads and delivers one chunk and ends with an idle tick. The enabled
 * flag is tested again after the leftover work, since handling those bytes may itself hold the
 * replay.
 */
#include "kernel/simulator_file_server.h"

#include <cstring>
#include <vector>

Simulator_File_Server::Simulator_File_Server(const char* path, std::size_t chunk)
    : Object("Simulator_File_Server"), path_(path ? path : ""), chunk_(chunk ? chunk : 1) {
    file_ = std::fopen(path_.c_str(), "rb");
    if (file_) {
        if (std::fseek(file_, 0, SEEK_END) == 0) {
            const long s = std::ftell(file_);
            size_ = s > 0 ? static_cast<std::uint64_t>(s) : 0;
        }
        std::fseek(file_, 0, SEEK_SET);
    } else {
        at_end_ = true;
    }
}

Simulator_File_Server::~Simulator_File_Server() {
    if (file_) std::fclose(file_);
}

bool Simulator_File_Server::IsInheritedFrom(const char* name) const {
    return (name && std::strcmp(name, ClassName()) == 0) || Byte_Server::IsInheritedFrom(name);
}

bool Simulator_File_Server::Pump() {
    // While held, the result only tells whether file data or buffered bytes remain.
    if (!enabled_) return !at_end_ || Buffered() > 0;
    if (Buffered() > 0) Work();
    // Held while working off the rest: no new chunk is read until released,
    // also when the hold came with the last buffered byte.
    if (!enabled_) return !at_end_ || Buffered() > 0;
    if (at_end_) return false;
    std::vector<unsigned char> buf(chunk_);
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), file_);
    if (n > 0) {
        read_ += n;
        Append(buf.data(), n);
        Work();
    }
    // A short read marks the end: with chunks of 4, an 8-byte file needs a third Pump that reads
    // 0.
    if (n < buf.size()) at_end_ = true;
    Idle();
    return !at_end_;
}

void Simulator_File_Server::RunToEndOrHold() {
    while (enabled_ && Pump()) {
    }
}
