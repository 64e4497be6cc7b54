/*
 * Turns user requests and the wrapper's reports into one connection state and republishes the
 * derived texts after changes. A dongle Connect asks for the port and starts the backend at once;
 * a GATT Connect first scans, and the device list that comes back picks the proxy, opens it and
 * starts the backend. Requests only move the state to Opening or Closing; the wrapper's I/O report
 * settles it as Open or Idle, except that a scan that finds nothing returns it to Idle directly.
 */
#include "ui/common/ComPortController.h"

#include "host/MeshHostWrapper.h"
#include "platform/SerialPort.h"
#include "ui/common/WrapperCall.h"

namespace {
// Strictly better, as the proxy choice compares: higher RSSI, then a node of
// the network, then the lower Bluetooth address.
bool isBetterProxy(const UiGattProxyDevice& a, const UiGattProxyDevice& b)
{
    // RSSI is negative, so the larger value is the stronger signal: -50 beats -70.
    if (a.rssi != b.rssi)
        return a.rssi > b.rssi;
    const bool aMatches = a.unicast != 0;
    const bool bMatches = b.unicast != 0;
    if (aMatches != bMatches)
        return aMatches;
    // Makes the choice independent of list order: for equal signals the same device wins each
    // time.
    return a.address < b.address;
}
}  // namespace

// A null wrapper is accepted: nothing is connected, and the methods that need one test for it
// first.
ComPortController::ComPortController(MeshHostWrapper* wrapper, QObject* parent) : QObject(parent), wrapper_(wrapper)
{
    if (wrapper) {
        // Like a pulled dongle, a port that would not open says why until the next Connect.
        connect(wrapper, &MeshHostWrapper::portOpenFailed, this,
                [this](const QString& message) { disconnectNotice_ = message; });
        connect(wrapper, &MeshHostWrapper::ioStateChanged, this, &ComPortController::onIoStateChanged);
        connect(wrapper, &MeshHostWrapper::ioTransitionStateChanged, this,
                &ComPortController::onIoTransitionStateChanged);
        connect(wrapper, &MeshHostWrapper::backendStateChanged, this, &ComPortController::backendStateChanged);
        connect(wrapper, &MeshHostWrapper::gattProxyScanStateChanged, this,
                &ComPortController::onGattProxyScanStateChanged);
        connect(wrapper, &MeshHostWrapper::gattProxyDevicesChanged, this,
                &ComPortController::onGattProxyDevicesChanged);
        // The close that follows publishes the notice with the idle state.
        connect(wrapper, &MeshHostWrapper::dongleDisconnected, this,
                [this](const QString& message) { disconnectNotice_ = message; });
        connect(wrapper, &MeshHostWrapper::gattProxyFailed, this,
                [this](const QString& message) { disconnectNotice_ = message; });
        // Matches useDongle_, which starts as true, so both sides agree on the mode from the
        // beginning.
        wrapper->setUseGatt(false);
    }
    // The radio's state is a cached value of the backend: reading it each second is free.
    bluetoothPoll_ = new QTimer(this);
    // Not started here, since the controller begins in dongle mode; setUseDongle starts and stops
    // it.
    bluetoothPoll_->setInterval(1000);
    connect(bluetoothPoll_, &QTimer::timeout, this, &ComPortController::checkBluetooth);
    publishState();
}

void ComPortController::checkBluetooth()
{
    // The default stands for "no problem" in dongle mode and while there is no host to ask.
    auto radio = platform::ble::RadioState::On;
    if (!useDongle_ && wrapper_ && wrapper_->meshHost())
        radio = wrapper_->meshHost()->bleRadioState();
    const QString problem = QString::fromStdString(platform::ble::radioStateText(radio));
    // Without this test the timer would republish the whole state every second.
    if (problem == bluetoothProblem_)
        return;
    bluetoothProblem_ = problem;
    bluetoothAdvice_ = QString::fromStdString(platform::ble::radioStateAdvice(radio));
    publishState();
}

int ComPortController::portNumberForName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        bool ok = false;
        // " com12 " is trimmed, loses its first three characters and gives 12; "COMx" fails to
        // parse and gives 0.
        const int number = trimmed.mid(3).toInt(&ok, 10);
        return ok ? number : 0;
    }
    QString path;
    if (trimmed.startsWith(QLatin1Char('/')))
        path = trimmed;
    else if (trimmed.startsWith(QLatin1String("tty")))
        path = QStringLiteral("/dev/") + trimmed;
    if (path.isEmpty())
        return 0;
    // "ttyUSB0" arrives here as "/dev/ttyUSB0"; a name that starts with a slash goes through as it
    // is.
    return int(platform::serialPortNumber(path.toStdString()));
}

// The order of the tests is the priority. The search comes first because the state is Opening
// during it and would read "Connecting..."; a Bluetooth problem shows only while idle, so it does
// not hide a connection in progress.
QString ComPortController::statusText() const
{
    if (!useDongle_ && gattDiscoveryActive_)
        return QStringLiteral("Searching for GATT proxy...");
    if (state_ == Idle && !bluetoothProblem().isEmpty())
        return bluetoothProblem();
    switch (state_) {
    case Opening: return QStringLiteral("Connecting...");
    case Closing: return QStringLiteral("Disconnecting...");
    case Open: {
        if (useDongle_) {
            const QString port = selectedPortName_.trimmed();
            return port.isEmpty() ? QStringLiteral("Connected") : QStringLiteral("Connected on %1").arg(port);
        }
        return gattProxyAddressText_.isEmpty() ? QStringLiteral("Connected via GATT")
                                               : QStringLiteral("Connected via GATT (%1)").arg(gattProxyAddressText_);
    }
    default:
        // The hint is tested against the wrapper again, so it no longer applies once there is a
        // network to start, even with the flag still set.
        if (noNetworkHint_ && wrapper_ && !wrapper_->isBackendRunning() && !wrapper_->hasNetworkToStart())
            return QStringLiteral("Open or create a network first");
        if (!disconnectNotice_.isEmpty())
            return disconnectNotice_;
        if (useDongle_ || gattProxyAddress_ != 0)
            return QStringLiteral("Disconnected");
        return QStringLiteral("Ready to find GATT proxy");
    }
}

QString ComPortController::connectButtonText() const
{
    switch (state_) {
    case Opening:
        return useDongle_ || !gattDiscoveryActive_ ? QStringLiteral("Connecting...") : QStringLiteral("Searching...");
    case Open: return QStringLiteral("Disconnect");
    case Closing: return QStringLiteral("Disconnecting...");
    default: return QStringLiteral("Connect");
    }
}

bool ComPortController::connectButtonEnabled() const
{
    switch (state_) {
    case Opening:
    case Closing: return false;
    case Open: return true;
    default:
        // A dongle needs a port name; GATT needs no search under way and a usable radio.
        // openSelectedPort relies on this same test.
        return useDongle_ ? !selectedPortName_.trimmed().isEmpty() : !gattDiscoveryActive_ && bluetoothProblem().isEmpty();
    }
}

void ComPortController::setStateForTesting(int state, bool connected)
{
    state_ = state;
    connected_ = connected;
    publishState();
}

void ComPortController::setSelectedPortName(QString name)
{
    name = name.trimmed();
    if (name == selectedPortName_)
        return;
    selectedPortName_ = name;
    emit selectedPortNameChanged(selectedPortName_);
    // The button and the status text depend on the port name, so they are published again.
    publishState();
}

void ComPortController::setUseDongle(bool on)
{
    if (on == useDongle_)
        return;
    useDongle_ = on;
    disconnectNotice_.clear();
    gattDiscoveryActive_ = false;
    pendingGattAutoConnect_ = false;
    gattProxyAddress_ = 0;
    gattProxyAddressText_.clear();
    if (wrapper_)
        wrapper_->setUseGatt(!on);
    // Emptied before checkBluetooth, which compares with the old text: a problem found now counts
    // as new and is published.
    bluetoothProblem_.clear();
    bluetoothAdvice_.clear();
    if (on) {
        bluetoothPoll_->stop();
    } else {
        bluetoothPoll_->start();
        // Checks at once instead of leaving the first answer to the timer, a second later.
        checkBluetooth();
    }
    emit useDongleChanged(on);
    emit gattDiscoveryActiveChanged(false);
    publishState();
}

// Opening and Closing are ignored, so a second click cannot send another request while one is
// running.
void ComPortController::toggleConnection()
{
    if (state_ == Open)
        closePort();
    else if (state_ == Idle)
        openSelectedPort();
}

// True means that the request was sent, not that the bearer is open; the outcome comes through
// onIoStateChanged or the end of the scan.
bool ComPortController::openSelectedPort()
{
    if (!wrapper_ || state_ != Idle || !connectButtonEnabled())
        return false;
    // Without a network the backend cannot start and nothing would ever
    // report back: stay idle and say what is missing.
    if (!wrapper_->isBackendRunning() && !wrapper_->hasNetworkToStart()) {
        noNetworkHint_ = true;
        publishState();
        return false;
    }
    noNetworkHint_ = false;
    // Set before any request goes out: the end of a scan returns the controller to Idle only if it
    // finds Opening here.
    state_ = Opening;
    connected_ = false;
    disconnectNotice_.clear();
    publishState();
    if (useDongle_) {
        const QString name = selectedPortName_;
        ui::invokeWrapper(wrapper_, "openPort", portNumberForName(name));
        startBackend();
        return true;
    }
    // Marks the scan as part of a Connect, so that its device list leads to an open. The address
    // is zeroed with it, because zero at the end of the scan has to mean that this scan found
    // nothing.
    pendingGattAutoConnect_ = true;
    gattProxyAddress_ = 0;
    gattProxyAddressText_.clear();
    gattDiscoveryActive_ = true;
    emit gattDiscoveryActiveChanged(true);
    publishState();
    ui::invokeWrapper(wrapper_, "requestGattProxyDevicesScan", gattProxyScanMs_);
    return true;
}

void ComPortController::closePort()
{
    if (!wrapper_ || state_ != Open)
        return;
    // The state stays Closing until the wrapper reports the bearer closed.
    state_ = Closing;
    disconnectNotice_.clear();  // the user's own Disconnect is no failure
    publishState();
    cancelLiveControl();
    ui::invokeWrapper(wrapper_, "closePort");
}

void ComPortController::startBackend()
{
    if (wrapper_)
        ui::invokeWrapper(wrapper_, "start");
}

// The texts are computed from the fields at this moment, so callers change all their fields first.
// Signals go out even for unchanged values.
void ComPortController::publishState()
{

    emit dongleStateChanged(connected_);
    emit connectionStateChanged();
    emit statusTextChanged(statusText());
    emit connectButtonTextChanged(connectButtonText());
    emit connectButtonEnabledChanged(connectButtonEnabled());
}

void ComPortController::cancelLiveControl()
{
    if (wrapper_)
        wrapper_->cancelLiveControlRequests();
}

void ComPortController::onIoStateChanged(bool open)
{
    if (!open)
        cancelLiveControl();
    // An open that works, whoever asked for it (pre-configuration, a workflow, recovery), ends
    // what an earlier failure said.
    if (open)
        disconnectNotice_.clear();
    // The report overrides whatever state was set before, so opens and closes that did not start
    // here are followed too.
    state_ = open ? Open : Idle;
    connected_ = open;
    publishState();
}

void ComPortController::onIoTransitionStateChanged(bool active)
{
    // The end of a transition is ignored, as onIoStateChanged reports its result.
    if (useDongle_ || !active)
        return;
    state_ = state_ == Open ? Closing : Opening;
    connected_ = false;
    publishState();
}

void ComPortController::onGattProxyScanStateChanged(bool active)
{
    // Only a start is dropped in dongle mode; an end still passes, so the search flag cannot stay
    // set after a mode change.
    if (useDongle_ && active)
        return;
    gattDiscoveryActive_ = active;
    // The Connect that found nothing: still pending, no address, still Opening. Back in Idle, the
    // button offers Connect again. Had a proxy been chosen, the pending flag would be clear and
    // the state would stay Opening until the I/O report.
    if (!active && pendingGattAutoConnect_ && gattProxyAddress_ == 0 && state_ == Opening) {
        pendingGattAutoConnect_ = false;
        state_ = Idle;
        connected_ = false;
    }
    emit gattDiscoveryActiveChanged(gattDiscoveryActive_);
    publishState();
}

void ComPortController::onGattProxyDevicesChanged(const QList<UiGattProxyDevice>& devices)
{
    if (useDongle_)
        return;
    // The choice is made afresh from each list, so an empty list also clears the earlier proxy.
    gattProxyAddress_ = 0;
    gattProxyAddressText_.clear();
    const UiGattProxyDevice* best = nullptr;
    for (const UiGattProxyDevice& d : devices)
        if (!best || isBetterProxy(d, *best))
            best = &d;
    if (best) {
        // Copied out here because best points into the caller's list and must not outlive this
        // call.
        gattProxyAddress_ = best->address;
        gattProxyAddressText_ = best->addressText.trimmed().toUpper();
    }
    if (pendingGattAutoConnect_ && gattProxyAddress_ != 0) {
        // Cleared before the open, so a further list from the same scan cannot start a second one.
        pendingGattAutoConnect_ = false;
        ui::invokeWrapper(wrapper_, "openGattProxyByAddress", qulonglong(gattProxyAddress_));
        startBackend();
    }
    publishState();
}
