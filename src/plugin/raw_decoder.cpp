/*
 * Ties a receiver decoder to the host's streams and its decoded records to the host's data target.
 * Bytes come in from input_, whose client the decoder becomes in AttachStreams, and decoded
 * objects go on to the typed clients that SetDataTarget connects. ConnectReceiver or Reconnect
 * therefore has to settle the decoder and its type before SetDataTarget is called. During a file
 * replay, EpochTime and NewestTime share latest_time_ to hold the replay and let it run again.
 * DisconnectReceiver parts these objects from one another before it deletes them.
 */
#include "plugin/raw_decoder.h"

#include <cstring>
#include <new>

#include "DECODE/QUEVLAN/receiver_ids.h"
#include "blocks/clients.h"
#include "kernel/simulator_file_server.h"
#include "plugin/byte_server_send.h"

namespace {

// Longest put the relay server keeps.
constexpr long kRelayMaximum = 255;
// Kernel objects of this class are the host's own and stay when a stream is
// moved to another decoder.
constexpr const char* kKeptClientClass = "VO/RA Vazav";

// A client made for a target and this instance; null when out of memory.
template <class T>
std::unique_ptr<T> MakeClient(QHDataTarget* target, QHRawDecoder* instance) {
    return std::unique_ptr<T>(new (std::nothrow) T(target, instance, true));
}

// The stream as a file replay, or null when it is a live line.
Simulator_File_Server* AsReplay(Byte_Server* input) {
    // A null stream counts as a live line, so the replay functions do nothing without an input.
    if (!input || !input->IsInheritedFrom(Simulator_File_Server::ClassName())) return nullptr;
    return dynamic_cast<Simulator_File_Server*>(input);
}

}  // namespace

void CRawDecoder::DestructObject::operator()(Object* object) const { Object::Destruct(object); }

CRawDecoder::CRawDecoder() = default;

// After an earlier disconnect this finds empty pointers and a zero timer id and does nothing more.
// Virtual calls made from here stop at this class, so a derived class that overrides
// KillRequestTimer must disconnect in its own destructor for its version to run.
CRawDecoder::~CRawDecoder() { DisconnectReceiver(); }

// Needs decoder_ to be set, which both callers check. Without an input stream only the command
// output is joined; Reconnect can get here that way, ConnectReceiver returns earlier.
template <class Keep>
void CRawDecoder::AttachStreams(Keep keep) {
    if (input_) {
        Byte_Client* previous = input_->Switch(decoder_.get());
        // The stream may have been ours already: the decoder is not the
        // stream's to destroy.
        if (previous && previous != static_cast<Byte_Client*>(decoder_.get()) && !keep(previous))
            Object::Destruct(previous);
    }
    decoder_->Connect(output_);
}

bool CRawDecoder::ConnectReceiver(DecoderSettings* settings) {
    if (!settings) return false;
    input_ = settings->input;
    // Only the pointer is kept, and GetTitle reads through it later, so the settings must outlive
    // this instance's use of them. The three fields are stored even when the call goes on to fail.
    settings_ = settings;
    output_ = settings->output;
    if (!decoder_) {
        CreateReceiverDecoder(settings);
        if (!decoder_) return false;
    }
    if (!relay_) relay_.reset(new (std::nothrow) ByteServerSend(output_, kRelayMaximum));
    // Without a stream there is nothing to start the receiver on.
    if (!input_) return false;
    AttachStreams([](Byte_Client*) { return false; });
    input_->Work();
    // A type_id of -1 means no model was chosen, and the decoder keeps its own number for the Init
    // that follows.
    if (settings->type_id != -1) decoder_->Set_Decoder_Number(settings->type_id);
    if (decoder_->Init(*input_, 0)) settings->current_type = decoder_->Get_Decoder_Number();
    // Runs after Init because a successful Init has already filled in current_type, so an override
    // can tell whether a type is still open. If the user then picks 26, the decoder is switched to
    // 26 here.
    if (SelectReceiverType(settings)) decoder_->Set_Decoder_Number(settings->current_type);
    settings->current_type = decoder_->Get_Decoder_Number();
    // type_id and single_frequency are read only now, since the selection may have rewritten both.
    receiver_type_id_ = settings->type_id;
    decoder_->SetDualFrequency(!settings->single_frequency);
    decoder_->Get_Data();
    decoder_->Get_Info();
    return true;
}

bool CRawDecoder::SetStreams(Byte_Server* input, Byte_Client* output, DecoderSettings* settings, int) {
    // Only records the streams; the decoder is not made the input's client until ConnectReceiver
    // or Reconnect runs.
    input_ = input;
    output_ = output;
    settings_ = settings;
    if (settings) receiver_type_id_ = settings->type_id;
    if (!relay_) relay_.reset(new (std::nothrow) ByteServerSend(output_, kRelayMaximum));
    return true;
}

Decoder* CRawDecoder::SetDataTarget(QHDataTarget* target) {
    if (!target) {
        // The clients are disconnected but stay allocated; the next target finds them and takes
        // the replacement branch below.
        if (decoder_) decoder_->Disconnect();
        data_window_ = nullptr;
        return decoder_.get();
    }
    if (!decoder_) return nullptr;
    // A second target replaces the clients of the first.
    if (alm_client_ || obs_client_ || met_client_ || voltage_client_) {
        // The decoder lets go of the old clients before they are deleted, or it could deliver to
        // freed objects. The command output is then joined again.
        decoder_->Disconnect();
        DeleteClients();
        decoder_->Connect(output_);
    }
    data_window_ = target->GetDataWindow();

    eph_client_ = MakeClient<EphClient>(target, this);
    eph_glo_client_ = MakeClient<EphGloClient>(target, this);
    obs_client_ = MakeClient<ObsClient>(target, this);
    alm_client_ = MakeClient<AlmClient>(target, this);
    utc_client_ = MakeClient<UTCClient>(target, this);
    iono_client_ = MakeClient<IonoClient>(target, this);
    pos_client_ = MakeClient<PosClient>(target, this);
    waas_client_ = MakeClient<WAASClient>(target, this);
    // Registers this object for the epoch callback, which is how EpochTime gets to hold a replay.
    // The cast selects the base that the dispatcher calls through.
    if (obs_client_)
        obs_client_->Dispatcher().Register(static_cast<TimeDispatcherFunction*>(this),
                                           &TimeDispatcherFunction::EpochTime);

    Object_Client* in_order[] = {eph_client_.get(), eph_glo_client_.get(), alm_client_.get(), obs_client_.get(),
                                 utc_client_.get(), iono_client_.get(),    pos_client_.get(), waas_client_.get()};
    // A client that could not be allocated is skipped, and the others still work.
    for (Object_Client* c : in_order)
        if (c) decoder_->Connect(c);

    // The decoder number decides whether the sensor clients exist, so it must already be the final
    // one.
    const int number = static_cast<int>(decoder_->Get_Decoder_Number());
    if (receiver_id::HasSensors(number)) {
        voltage_client_ = MakeClient<VoltageClient>(target, this);
        if (voltage_client_) decoder_->Connect(static_cast<Object_Client*>(voltage_client_.get()));
        met_client_ = MakeClient<MetClient>(target, this);
        if (met_client_) decoder_->Connect(static_cast<Object_Client*>(met_client_.get()));
    }

    // Requested only once the clients are connected, so that the answers find someone to take
    // them.
    RequestUtc();
    RequestEphemeris(0);
    decoder_->Get_Data();
    decoder_->Get_Info();
    return decoder_.get();
}

void CRawDecoder::Reconnect(Byte_Server* input, Byte_Client* output, int typeId, int selectedType,
                            bool singleFrequency, CString) {
    input_ = input;
    output_ = output;
    if (!decoder_) {
        // These settings live only for this block, so CreateReceiverDecoder must not keep the
        // pointer. settings_ is left as it was.
        DecoderSettings own(false);
        own.current_type = typeId;
        CreateReceiverDecoder(&own);
        receiver_type_id_ = own.type_id;
        if (!decoder_) return;
    }
    if (!relay_) relay_.reset(new (std::nothrow) ByteServerSend(output_, kRelayMaximum));
    // Unlike ConnectReceiver, this spares a previous client of the host's own class; another
    // previous client is destroyed.
    AttachStreams([](Byte_Client* c) { return c->IsInheritedFrom(kKeptClientClass); });
    decoder_->Set_Decoder_Number(typeId);
    decoder_->SetDualFrequency(!singleFrequency);
    // Replaces the value taken from the temporary settings, which remains only when no decoder
    // could be created.
    receiver_type_id_ = selectedType;
}

void CRawDecoder::DisconnectReceiver() {
    if (decoder_) {
        decoder_->Disconnect();
        // Only our own attachment is undone; the stream may serve another
        // client by now. Like every Switch, the detachment waits for a
        // delivery running on the stream's thread to leave the decoder and
        // its clients, and whoever moved the stream to another client waited
        // the same way: nothing is inside them once this returns.
        if (input_ && input_->Get_Client() == static_cast<Byte_Client*>(decoder_.get())) input_->Disconnect();
    }
    // The clients go first, while nothing delivers to them any more; the decoder and the relay
    // follow.
    DeleteClients();
    decoder_.reset();
    relay_.reset();
    // The exchange reads and clears the id in one step, so two threads cannot both kill the same
    // timer. Zero means no timer is running.
    if (const unsigned id = timer_id_.exchange(0)) KillRequestTimer(id);
}

// Call this only after the decoder has been disconnected from the clients, as both callers do.
void CRawDecoder::DeleteClients() {
    met_client_.reset();
    voltage_client_.reset();
    waas_client_.reset();
    pos_client_.reset();
    iono_client_.reset();
    utc_client_.reset();
    alm_client_.reset();
    eph_client_.reset();
    eph_glo_client_.reset();
    obs_client_.reset();
}

void CRawDecoder::KillRequestTimer(unsigned) {}

CString CRawDecoder::GetTitle() { return settings_ ? settings_->title : CString(); }

bool CRawDecoder::Start(int mode) {
    Reinitialise(mode);
    started_ = true;
    return true;
}

// Clears the flag only; the streams stay attached and the decoder keeps receiving.
bool CRawDecoder::Stop() {
    started_ = false;
    return true;
}

bool CRawDecoder::Reinitialise(int) {
    if (decoder_) {
        // The result of Init is not used: the requests below go out either way, and also when
        // there is no input stream.
        if (input_) decoder_->Init(*input_, 0);
        decoder_->Get_Info();
        decoder_->Get_Data();
    }
    return true;
}

void CRawDecoder::RequestEphemeris(int) {
    if (decoder_) decoder_->Get_Ephemeris();
}

void CRawDecoder::RequestAlmanac(int) {
    if (decoder_) decoder_->Get_Almanac();
}

void CRawDecoder::RequestUtc() {
    if (decoder_) decoder_->Get_UTC_IONO();
}

// UTC and ionosphere data come from one decoder request, so this does the same as RequestUtc.
void CRawDecoder::RequestIono() {
    if (decoder_) decoder_->Get_UTC_IONO();
}

// 24 is the answer until a decoder exists.
int CRawDecoder::GetMaxSats() { return decoder_ ? decoder_->max_Sats() : 24; }

int CRawDecoder::CopyInfoText(const char* text, char* buffer) {
    if (!buffer) return 0;
    // The decoder's texts fill 65-byte fields, which need not end in a zero.
    const std::size_t n = text ? strnlen(text, kInfoTextBytes - 1) : 0;
    // A full 65-byte field without a zero gives n = 64, and the zero goes to buffer[64], so the
    // caller's buffer must hold 65 bytes. A null text gives an empty string and still returns 1.
    if (n) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return 1;
}

int CRawDecoder::GetFirmwareVersion(char* text) {
    return CopyInfoText(decoder_ ? decoder_->Get_Firmware_Version() : firmware_version_.GetString(), text);
}

int CRawDecoder::GetSerialNumber(char* text) {
    return CopyInfoText(decoder_ ? decoder_->Get_Serial_Number() : serial_number_.GetString(), text);
}

int CRawDecoder::SetElevationMask(int degrees, int) {
    // The result is 1 even without a decoder, so it does not tell the caller that the mask was
    // set.
    if (decoder_) decoder_->Receiver_Set_Elevation(static_cast<unsigned short>(degrees));
    return 1;
}

int CRawDecoder::EnableSatellite(int sat, int flag) {
    if (decoder_) decoder_->Receiver_Sat(static_cast<unsigned short>(sat), true, flag != 0);
    return 1;
}

int CRawDecoder::DisableSatellite(int sat) {
    if (decoder_) decoder_->Receiver_Sat(static_cast<unsigned short>(sat), false, false);
    return 1;
}

void CRawDecoder::EnableWAAS(bool on) {
    if (decoder_) decoder_->EnableWAAS(on);
}

void CRawDecoder::EpochTime(Gps_Time time) {
    Simulator_File_Server* replay = AsReplay(input_);
    if (!replay) return;
    const unsigned short week = time.gps_week;
    const double t = week * Gps_Time::kSecondsPerWeek + time.seconds_of_week;
    // Week 2000 and 100 seconds give 2000 * 604800 + 100 = 1209600100; the replay is held once
    // latest_time_ is no later than that. As latest_time_ starts at 0, the first epoch already
    // holds it until NewestTime announces a later time.
    if (t >= latest_time_.load()) replay->Disable();
}

void CRawDecoder::NewestTime(Gps_Time time) {
    Simulator_File_Server* replay = AsReplay(input_);
    if (!replay) return;
    const double t = time.secondsSinceGPS();
    // Times that are not newer are dropped, so the limit does not move back. The new limit is
    // stored before the replay is enabled, because EpochTime would otherwise compare the next
    // epoch with the old one and hold it again.
    if (t <= latest_time_.load()) return;
    latest_time_ = t;
    if (decoder_ && decoder_->Get_rtime() < t) replay->Enable();
}

// The instance still owns what is returned, and the pointer ends with DeleteClients. The voltage
// and met entries are null for models without sensors.
Object* CRawDecoder::ClientObject(int which) const {
    switch (which) {
        case kAlm: return alm_client_.get();
        case kEph: return eph_client_.get();
        case kEphGlo: return eph_glo_client_.get();
        case kObs: return obs_client_.get();
        case kUTC: return utc_client_.get();
        case kVoltage: return voltage_client_.get();
        case kIono: return iono_client_.get();
        case kPos: return pos_client_.get();
        case kWAAS: return waas_client_.get();
        case kMet: return met_client_.get();
        default: return nullptr;
    }
}
