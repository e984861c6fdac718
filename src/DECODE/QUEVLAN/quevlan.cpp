// Construction, destruction and the small accessors of the receiver decoder.
#include "DECODE/QUEVLAN/quevlan.h"

#include <cstring>
#include <new>

const char* const Quevlan::Name = "Quevlan";
// The array size and MAX_COM_SPEED must change together; the last valid index is 6.
const unsigned long Quevlan::COM_SPEED[7] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
const unsigned Quevlan::MAX_COM_SPEED = 7;

// Zero until a first week is stored. It is shared by all decoder objects, whose threads may
// differ, hence atomic.
std::atomic<int> Quevlan::s_last_known_week{0};

Quevlan* Quevlan::Construct(bool first_output_flag, bool second_output_flag,
                            ATimeServer* time_server) {
    return new (std::nothrow) Quevlan(first_output_flag, second_output_flag, time_server);
}

// P2 Doppler is declared only when first_output_flag is false. The time server pointer is just
// stored; the destructor does not free it.
Quevlan::Quevlan(bool first_output_flag, bool second_output_flag, ATimeServer* time_server)
    : Object(Name),
      Client_Server(Name),
      Semaphore(Name),
      String_Byte_Server(Name, 4096, nullptr),
      Type_Code_Phase(/*CA_Code*/ true, /*P1_Code*/ false, /*P2_Code*/ true, /*CA_Phase*/ true,
                      /*P1_Phase*/ false, /*P2_Phase*/ true, /*CA_Doppler*/ true,
                      /*P1_Doppler*/ false, /*P2_Doppler*/ !first_output_flag, /*RTCM*/ true,
                      /*Met*/ false, /*GPS*/ true, /*GLONASS*/ false, /*Generates_RTCM*/ false,
                      1000),
      GPS_GLONASS_Decoder(Name, static_cast<Decoder_Number>(60), 256),
      time_server_(time_server),
      first_output_flag_(first_output_flag),
      second_output_flag_(second_output_flag) {}

Quevlan::~Quevlan() {
    // An epoch still held here is released by this object.
    if (epoch_) Obs_Server::Free_Obs(epoch_);
    // In a destructor this virtual call reaches no override in a derived class.
    Stop();
}

// The null test keeps strcmp from a null pointer; any name that does not match, null included, is
// passed to the base class.
bool Quevlan::IsInheritedFrom(const char* name) const {
    return (name && std::strcmp(name, Name) == 0) || GPS_GLONASS_Decoder::IsInheritedFrom(name);
}
