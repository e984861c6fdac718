/*
 * Answers class-name queries by comparing an object's own name and then asking its base, up to
 * Object; a null name matches nothing.
 */
#include "kernel/object.h"

#include <cstring>

Object::Object(const char* name) : name_(name ? name : "") {}

Object::~Object() { valid_ = false; }

bool Object::IsInheritedFrom(const char* name) const {
    return name && std::strcmp(name, ClassName()) == 0;
}

bool Client_Server::IsInheritedFrom(const char* name) const {
    return (name && std::strcmp(name, ClassName()) == 0) || Object::IsInheritedFrom(name);
}
