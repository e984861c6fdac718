#pragma once
// The host's raw-decoder interface for any receiver decoder derived from
// Decoder: attaching the host's streams, the typed clients that turn the
// decoder's records into data blocks, disconnection, the forwarding of the
// generic requests, and holding a file replay in step with the others.

#include <atomic>
#include <memory>

#include "DECODE/DECODER/decoder.h"
#include "host/qh_interfaces.h"
#include "platform/cstring.h"
#include "time/time_dispatcher.h"

class AlmClient;
class EphClient;
class EphGloClient;
class ObsClient;
class UTCClient;
class VoltageClient;
class IonoClient;
class PosClient;
class WAASClient;
class MetClient;
class ByteServerSend;
class CWnd;

class CRawDecoder : public QHRawDecoder, public SynchronReceiverSimulator {
public:
    // Longest text GetFirmwareVersion and GetSerialNumber write, with its
    // terminating zero.
    static constexpr int kInfoTextBytes = 65;
    // The host's number for this kind of decoder.
    static constexpr int kDecoderKind = 1027;

    CRawDecoder();
    CRawDecoder(const CRawDecoder&) = delete;
    CRawDecoder& operator=(const CRawDecoder&) = delete;
    // Whatever DisconnectReceiver() has not released yet goes here.
    ~CRawDecoder() override;

    // --- the raw-decoder interface ------------------------------------------
    bool ConnectReceiver(DecoderSettings* settings) override;                  // 1
    Decoder* SetDataTarget(QHDataTarget* target) override;                     // 4
    bool SetStreams(Byte_Server* input, Byte_Client* output, DecoderSettings* settings,
                    int) override;                                             // 5
    void DisconnectReceiver() override;                                        // 6
    CString GetTitle() override;                                               // 7
    int GetDecoderKind() override { return kDecoderKind; }                     // 8
    void RequestUtcIono() override { RequestUtc(); }                           // 9
    bool Start(int mode) override;                                             // 10
    bool Stop() override;                                                      // 11
    bool IsStarted() override { return started_; }                             // 12
    void RequestEphemeris(int sat) override;                                   // 13
    void RequestAlmanac(int sat) override;                                     // 14
    void RequestUtc() override;                                                // 15
    void RequestVoltage() override {}                                          // 16
    bool Reinitialise(int mode) override;                                      // 19
    void Reconnect(Byte_Server* input, Byte_Client* output, int typeId, int selectedType,
                   bool singleFrequency, CString title) override;              // 20
    int GetMaxSats() override;                                                 // 23
    int GetFirmwareVersion(char* text) override;                               // 24
    int GetSerialNumber(char* text) override;                                  // 25
    int SetElevationMask(int degrees, int mode) override;                      // 27
    int EnableSatellite(int sat, int flag) override;                           // 29
    int DisableSatellite(int sat) override;                                    // 30
    void EnableWAAS(bool on) override;                                         // 31
    void RequestIono() override;                                               // 32
    Decoder* GetDecoder() override { return decoder_.get(); }  // 33
    Decoder* GetCommandDecoder() override { return decoder_.get(); }  // 34

    // 49: asks for the receiver type when none is in force; the base asks
    // nothing.
    virtual bool SelectReceiverType(DecoderSettings*) { return false; }
    // 50: the hook for a derived class that creates its decoder late; here
    // the decoder exists from construction, so nothing is created.
    virtual bool CreateReceiverDecoder(DecoderSettings*) { return false; }

    // --- synchronous replay -------------------------------------------------
    // Holds the file replay once its epochs reach the newest time known.
    void EpochTime(Gps_Time time) override;
    // Records a newer time and lets the replay run again when the receiver
    // is behind it.
    void NewestTime(Gps_Time time) override;

    // State the tests look at.
    Byte_Server* InputStream() const { return input_; }
    Byte_Client* OutputClient() const { return output_; }
    ByteServerSend* RelayServer() const { return relay_.get(); }
    CWnd* DataWindow() const { return data_window_; }
    DecoderSettings* Settings() const { return settings_; }
    int ReceiverTypeId() const { return receiver_type_id_; }
    double LatestDispatchedTime() const { return latest_time_.load(); }
    unsigned TimerId() const { return timer_id_; }
    // The clients in their kernel form; null when not created.
    Object* ClientObject(int which) const;
    enum ClientKind { kAlm, kEph, kEphGlo, kObs, kUTC, kVoltage, kIono, kPos, kWAAS, kMet, kClientKinds };

protected:
    // Kills the ephemeris-request timer on the instance's window; the base
    // has no window.
    virtual void KillRequestTimer(unsigned id);
    // Copies text into the caller's buffer, at most kInfoTextBytes with the
    // terminating zero.
    static int CopyInfoText(const char* text, char* buffer);

    // Makes the decoder the input stream's client and joins its command
    // output to the output client. A previous client of the stream is
    // destroyed unless keep() says otherwise.
    template <class Keep>
    void AttachStreams(Keep keep);

    // Kernel objects end through Object::Destruct.
    struct DestructObject {
        void operator()(Object* object) const;
    };

    std::unique_ptr<Decoder, DestructObject> decoder_;
    Byte_Server* input_ = nullptr;
    Byte_Client* output_ = nullptr;
    std::unique_ptr<ByteServerSend> relay_;
    CWnd* data_window_ = nullptr;
    DecoderSettings* settings_ = nullptr;
    std::unique_ptr<AlmClient> alm_client_;
    std::unique_ptr<EphClient> eph_client_;
    std::unique_ptr<EphGloClient> eph_glo_client_;
    std::unique_ptr<ObsClient> obs_client_;
    std::unique_ptr<UTCClient> utc_client_;
    std::unique_ptr<VoltageClient> voltage_client_;
    std::unique_ptr<IonoClient> iono_client_;
    std::unique_ptr<PosClient> pos_client_;
    std::unique_ptr<WAASClient> waas_client_;
    std::unique_ptr<MetClient> met_client_;
    CString serial_number_;
    CString firmware_version_;
    // Read and written by the host's thread and the window's.
    std::atomic<unsigned> timer_id_{0};
    // Written by whoever announces times, read on the stream's side.
    std::atomic<double> latest_time_{0.0};
    bool started_ = false;
    int receiver_type_id_ = 0;

private:
    // Deletes the typed clients, in the order the host relies on.
    void DeleteClients();
};
