#pragma once
// The one object that decides when the mesh bearer is opened and closed.
//
// In dongle mode the bearer is the serial dongle on the selected port; in
// GATT mode a Bluetooth LE link to the best mesh proxy that a short
// advertiser scan finds. The wrapper's I/O, transition, backend and scan
// signals drive a small state machine, and every change ends with a
// publication of the texts and flags the connection card shows. The
// controller never waits for the wrapper: results come back as its signals.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "host/UiRecords.h"

class MeshHostWrapper;

class ComPortController : public QObject {
    Q_OBJECT
public:
    enum State { Idle = 0, Opening = 1, Open = 2, Closing = 3 };
    // How long a Connect in GATT mode listens for proxy advertisers.
    static constexpr int kDefaultGattProxyScanMs = 7000;

    ComPortController(MeshHostWrapper* wrapper, QObject* parent);

    int state() const { return state_; }
    bool connected() const { return connected_; }
    bool isConnected() const { return connected_; }
    QString selectedPortName() const { return selectedPortName_; }
    bool useDongle() const { return useDongle_; }
    bool gattDiscoveryActive() const { return gattDiscoveryActive_; }
    quint64 gattProxyAddress() const { return gattProxyAddress_; }
    // "C2:11:22:33:44:55" of that proxy; empty without one.
    QString gattProxyAddressText() const { return gattProxyAddressText_; }
    // Why the connection ended or never began when it was not the user's
    // Disconnect ("Dongle disconnected from ...", "Cannot open ...: <reason>",
    // "BLE proxy disconnected.", BlueZ's reason); empty otherwise, and again at
    // the next Connect, the next open that works (whoever made it) and the
    // user's Disconnect.
    QString disconnectNotice() const { return disconnectNotice_; }

    // In GATT mode, why the computer's Bluetooth cannot be used ("Bluetooth is
    // turned off."); empty when it can, and in dongle mode.
    QString bluetoothProblem() const { return useDongle_ ? QString() : bluetoothProblem_; }
    // What to do about it ("Turn it on with ..."); empty with no problem.
    QString bluetoothAdvice() const { return useDongle_ ? QString() : bluetoothAdvice_; }

    QString statusText() const;
    QString connectButtonText() const;
    bool connectButtonEnabled() const;

    // The port number the wrapper opens for a port name: "COM7" and "com7"
    // give 7; a Linux device name ("ttyUSB0", "/dev/ttyACM1", a pseudo-terminal
    // path) gives its number in the serial port layer; anything else 0.
    static int portNumberForName(const QString& name);

    // Tests of the controller's users: sets the state as the wrapper's reports
    // would, and publishes.
    void setStateForTesting(int state, bool connected);
    // Tests over the stand-in radio: a shorter advertiser scan (the wrapper
    // scans at least 500 ms).
    void setGattProxyScanForTesting(int ms) { gattProxyScanMs_ = ms; }

signals:
    void dongleStateChanged(bool connected);
    void backendStateChanged(bool running);
    void connectionStateChanged();
    void selectedPortNameChanged(QString name);
    void useDongleChanged(bool useDongle);
    void gattDiscoveryActiveChanged(bool active);
    void statusTextChanged(QString text);
    void connectButtonTextChanged(QString text);
    void connectButtonEnabledChanged(bool enabled);

public slots:
    void setSelectedPortName(QString name);
    void setUseDongle(bool on);
    void toggleConnection();
    bool openSelectedPort();
    void closePort();
    void startBackend();
    // Reads the radio's state again (a timer does it every second in GATT mode).
    void checkBluetooth();

private:
    void publishState();
    void onIoStateChanged(bool open);
    void onIoTransitionStateChanged(bool active);
    void onGattProxyScanStateChanged(bool active);
    void onGattProxyDevicesChanged(const QList<UiGattProxyDevice>& devices);
    void cancelLiveControl();

    QPointer<MeshHostWrapper> wrapper_;
    int state_ = Idle;
    bool connected_ = false;
    QString selectedPortName_;
    bool useDongle_ = true;
    bool gattDiscoveryActive_ = false;
    bool pendingGattAutoConnect_ = false;
    bool noNetworkHint_ = false;  // a Connect was refused for want of a network
    int gattProxyScanMs_ = kDefaultGattProxyScanMs;
    quint64 gattProxyAddress_ = 0;
    QString gattProxyAddressText_;
    QString disconnectNotice_;
    QString bluetoothProblem_;
    QString bluetoothAdvice_;
    QTimer* bluetoothPoll_ = nullptr;
};
