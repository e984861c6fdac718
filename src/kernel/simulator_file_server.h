#pragma once
// Replay of a recorded receiver stream. The replay reads its file in large
// chunks; Disable holds it (nothing is delivered) until Enable.

#include <atomic>
#include <cstdio>
#include <string>

#include "kernel/byte_server.h"

class Simulator_File_Server : public Byte_Server {
public:
    explicit Simulator_File_Server(const char* path, std::size_t chunk = 1 << 20);
    ~Simulator_File_Server() override;
    static const char* ClassName() { return "Simulator_File_Server"; }
    bool IsInheritedFrom(const char* name) const override;
    bool IsValid() const override { return file_ != nullptr; }

    void Enable() { enabled_ = true; }
    void Disable() { enabled_ = false; }
    bool IsEnabled() const { return enabled_.load(); }

    // Reads and delivers the next chunk unless the replay is held, then
    // sends one idle tick. False once the file is exhausted (or unreadable).
    bool Pump();
    // Pumps until the end of the file or until the replay is held.
    void RunToEndOrHold();
    bool AtEnd() const { return at_end_; }
    std::uint64_t BytesRead() const { return read_; }
    std::uint64_t FileSize() const { return size_; }
    const std::string& Path() const { return path_; }

protected:
    bool Held() const override { return !enabled_.load(); }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    std::size_t chunk_;
    std::atomic<bool> enabled_{true};
    bool at_end_ = false;
    std::uint64_t read_ = 0;
    std::uint64_t size_ = 0;
};
