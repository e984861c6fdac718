/*
 * Attaches one client to a record server and runs the hand-over: the prompt goes first, and only a
 * Request made during it leads to the data message.
 */
#include "kernel/typed_server.h"

bool Object_Client::IsInheritedFrom(const char* name) const {
    return (name && std::strcmp(name, ClassName()) == 0) || Client::IsInheritedFrom(name);
}

bool Object_Client::Send(Object_Server&, CL_Mesg) { return false; }

bool Object_Server::IsInheritedFrom(const char* name) const {
    return (name && std::strcmp(name, ClassName()) == 0) || Server::IsInheritedFrom(name);
}

bool Object_Server::Connect(Object_Client* client) {
    client_ = client;
    return client != nullptr;
}

void Object_Server::Disconnect() { client_ = nullptr; }

bool Object_Server::Offer(bool& pending) {
    Object_Client* client = client_.load();
    if (!client || !pending) return false;
    // Cleared first, so an answer to an earlier offer cannot count for this one.
    want_ = 0;
    client->Send(*this, msg::kRequestPrompt);
    if (want_ <= 0) return false;
    client->Send(*this, msg::kDataReady);
    return true;
}
