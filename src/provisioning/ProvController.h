#pragma once
// Turns a scanned device into a stored node over the bearer the host uses: over
// the serial dongle the dongle runs PB-ADV itself (Provisioner and link), over
// Bluetooth LE our provisioning session runs on a PB-GATT bearer. The controller
// has no lock: it runs on the mesh host worker, and every callback of its parts
// and timers is posted there (or run at once when no poster is installed).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bearers/BearerRecords.h"
#include "bearers/IProvisioningBearer.h"
#include "bearers/IUnprovScanner.h"
#include "mesh/TimerManager.h"
#include "provisioning/DonglePbAdvLinkIo.h"
#include "provisioning/Provisioner.h"
#include "provisioning/ProvisioningSession.h"

class ProjectDatabase;
class Transport;

class ProvController {
public:
    using DongleCommandSender = std::function<void(uint8_t command, const uint8_t* payload, std::size_t length)>;
    using Uuid = std::array<uint8_t, 16>;

    // The bearer the objects were made for.
    enum Mode : uint8_t { ModeNone = 0, ModeDongle = 1, ModeGatt = 2 };

    static constexpr int kGattOpenAttempts = 3;
    static constexpr uint64_t kGattFirstSettleMs = 750;
    static constexpr uint64_t kGattNextSettleMs = 1500;
    static constexpr auto kGattCloseSettle = std::chrono::milliseconds(1500);
    static constexpr int kDongleTries = 5;
    static constexpr uint64_t kDongleRetryMs = 1000;
    static constexpr uint64_t kRestoreMs = 250;

    // Makers of the bearer-specific parts. An empty maker stands for the real part;
    // tests give fakes.
    struct Parts {
        std::function<std::unique_ptr<IUnprovScanner>(DongleCommandSender)> dongleScanner;
        std::function<std::unique_ptr<IUnprovScanner>()> gattScanner;
        std::function<std::unique_ptr<IProvisioningBearer>()> gattBearer;
        ProvisioningEntropy sessionEntropy;
    };

    ProvController(ProjectDatabase& projectDb, Transport& transport, Parts parts = {});
    ~ProvController();
    ProvController(const ProvController&) = delete;
    ProvController& operator=(const ProvController&) = delete;

    // ---- installed by the host ----
    // Sends a dongle command when the dongle bearer is open.
    DongleCommandSender sendDongleCommand;
    // Posts a task to the host worker.
    std::function<void(std::function<void()>)> postTask;
    std::function<void(const UiEvent&)> uiCallback;
    // True: Bluetooth LE; false or absent: the dongle.
    std::function<bool()> isGattMode;
    // Discards the host's queued received dongle frames.
    std::function<void()> beforeDongleProvisioning;
    // Whether another area of the project holds the device (SQLite storage), or the
    // check cannot be completed: true, with the reason. Looks through the stored mesh
    // state of the project's other areas unless replaced.
    std::function<bool(int areaId, const Uuid& uuid, std::string& reason)> deviceOwnedElsewhere;
    // The pause after a PB-GATT run, before the proxy connection may follow.
    std::function<void(std::chrono::milliseconds)> sleepFor;

    // ---- set-up ----
    void syncBearerMode();
    void ensureScanner();
    void ensureDongleProvisioning();
    void ensureGattProvisioning();

    // ---- requests ----
    void provisionDevice(const FoundDevice& device, uint16_t netKeyIndex, uint8_t requestLinkId);
    void provisionByIndex(uint64_t index, uint16_t netKeyIndex, uint8_t requestLinkId);
    void beginProvisioning(const FoundDevice& device, uint16_t netKeyIndex, uint8_t requestLinkId, bool fresh);
    void startGattProvisioningOpenAttempt(const FoundDevice& device, const ProvisioningStartData& data, int attempt,
                                          uint64_t generation);
    void exitProvisioning();

    // ---- events ----
    void onScannerEvent(const UiEvent& event);
    void onLinkFrame(const std::vector<uint8_t>& frame);
    void onSessionEvent(const ProvisioningSessionEvent& event);
    void handleUiEvent(const UiEvent& event);
    bool retryCurrentDongleProvisioning(const UiEvent& event);
    void schedulePostProvisioningRestore();

    // ---- for the host ----
    // One received dongle frame: to the scanner, then to the PB-ADV link.
    void onDongleFrame(const std::vector<uint8_t>& frame);
    // The host's stop: closes the PB-GATT bearer, then destroys the session, the
    // bearer, the link, the Provisioner and the scanner; clears the found devices
    // and the flags.
    void teardown();

    bool isActive() const { return active_; }
    bool isScanning() const { return scanning_; }
    void setScanning(bool scanning) { scanning_ = scanning; }
    const std::vector<FoundDevice>& foundDevices() const { return foundDevices_; }
    void clearFoundDevices() { foundDevices_.clear(); }
    uint8_t scannerMode() const { return scannerMode_; }
    uint8_t provisioningMode() const { return provisioningMode_; }
    int attempt() const { return attempt_; }
    uint16_t allocatedUnicast() const { return allocatedUnicast_; }

    IUnprovScanner* scanner() const { return scanner_.get(); }
    DonglePbAdvLinkIo* link() const { return link_.get(); }
    Provisioner* provisioner() const { return provisioner_.get(); }
    ProvisioningSession* session() const { return provSession_.get(); }
    IProvisioningBearer* pbBearer() const { return pbBearer_.get(); }

private:
    struct Guard;
    struct Target {
        Uuid uuid{};
        std::array<uint8_t, 6> mac{};
    };

    Mode currentMode() const;
    TimerManager& timers();
    // Runs `work` on the host worker.
    void runOnHost(std::function<void()> work);
    // For callbacks that other threads make (bearer, scanner, dongle link,
    // Provisioner, session, timers): the returned hand-over passes work to the
    // host unless the controller is being destroyed. It reads nothing of a
    // controller that is going, and the destructor waits for one under way.
    using HandOver = std::function<void(std::function<void()>)>;
    HandOver handOver();
    // A one-shot timer whose expiry runs `work` on the host.
    std::shared_ptr<TimerManager::TimerHandle> scheduleOnHost(uint64_t delayMs, std::function<void()> work);
    void cancelTimer(std::shared_ptr<TimerManager::TimerHandle>& handle);
    // A refusal straight to the user interface.
    void refuse(uint8_t linkId, const std::string& reason);
    void onGattOpenResult(const FoundDevice& device, const ProvisioningStartData& data, int attempt,
                          uint64_t generation, bool ok, const std::string& error);
    // True when an address was granted; otherwise false with the reason.
    bool allocateAddress(const UiEvent& event, std::string& reason);
    // True when the node was stored; otherwise false with the reason.
    bool storeNode(const UiEvent& event, std::string& reason);
    void dropProvisioningParts();

    ProjectDatabase& projectDb_;
    Transport& transport_;
    Parts parts_;
    std::shared_ptr<Guard> guard_;

    std::unique_ptr<Provisioner> provisioner_;
    std::unique_ptr<ProvisioningSession> provSession_;
    std::unique_ptr<IUnprovScanner> scanner_;
    std::unique_ptr<DonglePbAdvLinkIo> link_;
    std::unique_ptr<IProvisioningBearer> pbBearer_;

    uint8_t scannerMode_ = ModeNone;
    uint8_t provisioningMode_ = ModeNone;
    std::vector<FoundDevice> foundDevices_;
    uint64_t generation_ = 0;
    bool active_ = false;
    bool scanning_ = false;

    FoundDevice retryDevice_;
    uint16_t retryNetKeyIndex_ = 0;
    uint8_t retryRequestLinkId_ = 0;
    int attempt_ = 1;

    Target target_;
    uint16_t allocatedUnicast_ = 0;

    std::shared_ptr<TimerManager::TimerHandle> restoreTimer_;
    std::shared_ptr<TimerManager::TimerHandle> retryTimer_;
    std::shared_ptr<TimerManager::TimerHandle> gattOpenTimer_;
};
