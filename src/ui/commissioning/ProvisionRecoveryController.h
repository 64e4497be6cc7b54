#pragma once
// Commissioning recovery: the record saved for every freshly provisioned
// node, advanced stage by stage, from which an interrupted commissioning is
// resumed. (The least the add-device panel needs: the first record.)
#include <QObject>
#include <QString>

class ComPortController;
class MeshHostWrapper;

class ProvisionRecoveryController : public QObject {
    Q_OBJECT
public:
    ProvisionRecoveryController(MeshHostWrapper* host, ComPortController* com, QObject* parent);

    bool canRetry() const;
    // Writes through the wrapper and returns at once; the result arrives as
    // MeshHostWrapper::provisionRecoveryWriteFinished. Nothing is written for
    // unicast 0, an application other than 1..3 or a UUID that is not 32 hex digits.
    void saveInitialRecord(int unicast, const QString& deviceUuidHex, int applicationId, quint16 netKeyIndex,
                           quint16 appKeyIndex);

signals:
    void recordsChanged();

private:
    MeshHostWrapper* host_;
    ComPortController* com_;
};
