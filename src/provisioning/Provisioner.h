#pragma once
// One dongle provisioning run: starts it, classifies the dongle's answers
// (command 0x83), asks for the address, supervises each step with a
// time-out and reports progress and results as UiEvents.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bearers/BearerRecords.h"
#include "mesh/TimerManager.h"

enum class ProvisionerState : uint8_t {
    Off = 0,
    Idle = 1,
    ProvStarting = 2,
    ProvWaitingAnswer = 3,
    ProvWaitingAddress = 4,
    ProvStopping = 5,
};

class Provisioner {
public:
    static constexpr uint64_t kStepTimeoutMs = 15000;

    explicit Provisioner(TimerManager& timers);
    ~Provisioner();
    Provisioner(const Provisioner&) = delete;
    Provisioner& operator=(const Provisioner&) = delete;

    // The start and continue handlers run with the lock held: they may only
    // send a dongle command and must not call back into the Provisioner.
    void setStartHandler(std::function<void(const ProvisionData&)> handler);
    void setContinueHandler(
        std::function<void(const ProvisionData&, uint8_t linkId, uint16_t unicastAddress)> handler);
    void setStopHandler(std::function<void()> handler);
    // Called without the lock, on the caller's thread or, for a time-out, on the
    // timer thread; it may not destroy the Provisioner there (post instead).
    void setEventCallback(std::function<void(const UiEvent&)> callback);

    void startProvisioning(const ProvisionData& data);
    bool continueProvisioning(uint16_t unicastAddress);
    void stopProvisioning();
    // One 0x83 answer payload of n bytes.
    void handleAnswer(const uint8_t* payload, unsigned n);
    void emitEvent(const UiEvent& event);

    // A run was started and not stopped.
    bool isActive() const { return active.load(); }
    ProvisionerState currentState() const;
    uint8_t pendingLinkId() const;

    static std::string stateName(ProvisionerState state);

private:
    struct LifeGuard;

    void armTimeoutLocked();
    void cancelTimeoutLocked();
    void onTimeout(uint64_t shot);

    std::atomic<bool> active{false};
    std::function<void(const ProvisionData&)> startHandler;
    std::function<void(const ProvisionData&, uint8_t, uint16_t)> continueHandler;
    std::function<void()> stopHandler;
    TimerManager& timers;
    std::function<void(const UiEvent&)> eventCallback;

    mutable std::mutex mutex;
    ProvisionerState state = ProvisionerState::Idle;
    ProvisionData data;
    uint8_t linkId = 0xFF;
    bool addressSent = false;  // the run is past continueProvisioning
    std::shared_ptr<TimerManager::TimerHandle> timeout;
    uint64_t timeoutShot = 0;  // number of the armed shot; a late shot of an older one does nothing

    // Lets a shot that is already running finish before the object goes away.
    std::shared_ptr<LifeGuard> guard;
};
