#pragma once
// "Batch Set TTL": sets the publication TTL of every model publication of
// every node of the open area in one run of the mesh host.
#include <QDialog>

class MeshHostWrapper;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class BatchTTLPanel : public QDialog {
    Q_OBJECT
public:
    // A run that reports nothing for this long ends with a warning instead of
    // keeping the dialog locked.
    static constexpr int kDefaultSilenceTimeoutMs = 120000;

    BatchTTLPanel(MeshHostWrapper* wrapper, QWidget* parent);

    bool isRunning() const { return running; }
    void setSilenceTimeoutForTesting(int ms);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void checkInput();
    void startRun();
    void onProgress(int completed, int total, int failed);
    void onFinished(int total, int successful, int failed);
    // Leaves the running state without a report (cancelled operations, silence).
    void abandonRun(const QString& why);
    void leaveRunning();

    MeshHostWrapper* wrapper;
    QLineEdit* ttlEdit;
    QPushButton* setButton;
    QLabel* progressLabel;
    bool running = false;
    QTimer* silenceTimer;
};
