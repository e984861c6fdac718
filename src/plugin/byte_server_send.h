#pragma once
// A relay byte server on the host's output client: what is put into it
// replaces its one buffer and is offered to the client at once.

#include <vector>

#include "kernel/byte_server.h"

class ByteServerSend : public Byte_Server, public virtual Semaphore {
public:
    static const char* ClassName() { return "ByteServerSend"; }
    // max_length bytes at most are kept of each put.
    ByteServerSend(Byte_Client* client, long max_length);
    ~ByteServerSend() override;

    // Replaces the buffer by the first min(n, maximum) bytes and prompts the
    // client (70).
    void Put(const unsigned char* bytes, long n);

    // The client's answer to the prompt: data ready (80) at once.
    void Request(long n) override;
    // Copies min(n, buffered) bytes and takes them from the buffer.
    long GetNBytes(unsigned char* buffer, long n) override;
    long MinAvail(long n = 0) override;
    // The relay reads no single bytes: 0xFFFF (none), and nothing goes back.
    unsigned GetByte() override { return 0xFFFF; }
    bool UnGetByte(unsigned char) override { return false; }

    Byte_Client* Client() const { return client_; }
    bool IsInheritedFrom(const char* name) const override;

private:
    Byte_Client* client_;
    long max_length_;
    std::vector<unsigned char> buffer_;
};
