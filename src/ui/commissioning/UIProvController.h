#pragma once
// The provisioning queue: takes the devices the add-device panel hands over,
// drops duplicates, and provisions them one at a time through the wrapper,
// continuing 250 ms after each final result. One instance serves the whole
// application, so a queue outlives the dialog that filled it.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "host/UiRecords.h"

class ComPortController;
class MeshHostWrapper;

class UIProvController : public QObject {
    Q_OBJECT
public:
    UIProvController(MeshHostWrapper* host, ComPortController* com, QObject* parent);

    bool isBusy() const { return busy_; }
    bool isPaused() const { return paused_; }
    int queueLength() const { return int(queue_.size()); }
    // Busy as the panel sees it: a device in progress or devices waiting.
    bool hasWork() const { return busy_ || !queue_.isEmpty(); }
    QString statusText() const { return statusText_; }
    int netKeyIndex() const { return netKeyIndex_; }
    // Clamped to 0..0xFFFF.
    void setNetKeyIndex(int netKeyIndex);

signals:
    void queueStateChanged();
    void statusTextChanged(QString text);
    void provisioningRunStarted();
    void provisioningDeviceStarted(int idx, QString uuid, QString mac, QString name);
    void provisioningResultAdded(int idx, int unicast, QString resultText);
    void provisioningBlocked(int idx, QString reason, int ownerAreaId, QString ownerAreaName, QString message);
    void provisioningFinished();

public slots:
    void enqueueSelected(QList<UiUnprovDevice> devices);
    void cancelQueue();
    void setStartPaused(bool paused);

private:
    void startNext();
    void emitQueueChanged();
    void onProvDone(const QString& resultText, int idx, int unicast);
    bool inStoreList(const UiUnprovDevice& device) const;

    quint64 generation_ = 0;
    MeshHostWrapper* host_;
    ComPortController* com_;
    QList<UiUnprovDevice> queue_;
    QSet<QString> queuedKeys_;
    bool busy_ = false;
    bool paused_ = false;
    int netKeyIndex_ = 0;
    QString statusText_ = QStringLiteral("Idle");
};
