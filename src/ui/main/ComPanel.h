#pragma once
// The connection card of the side panel: dongle or GATT proxy, the serial
// port, Connect / Disconnect and whether the bearer is connected. Every
// decision is the connection controller's; the card mirrors its signals and
// forwards the user's choices, and in GATT mode offers no connection while
// the network has no nodes.
#include <QStringList>
#include <QWidget>

class ComPortController;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QTimer;
class SpinnerWidget;
class TextButton;

class ComPanel : public QWidget {
    Q_OBJECT
public:
    ComPanel(ComPortController* controller, QWidget* parent);

    void setMeshNodeCount(int count);
    int meshNodeCount() const { return nodeCount; }
    void updateConnectButton();
    void refreshPorts();
    // A device path that the system does not list (a pseudo-terminal, a path
    // given on the command line): kept in the list and selected.
    void addPortPath(const QString& path);

    // The ports the system lists; tests replace it.
    using PortLister = QStringList (*)();
    static void setPortListerForTesting(PortLister lister);

    QComboBox* comboBox() const { return combo; }
    QCheckBox* useDongleCheckBox() const { return useDongle; }
    TextButton* connectButton() const { return button; }
    SpinnerWidget* spinner() const { return spinnerWidget; }
    QLabel* statusLabel() const { return label; }
    // Why the last connection failed or ended, under the state; hidden without one.
    QLabel* noticeLabel() const { return notice; }

private:
    void pollPorts();
    QStringList listedPorts() const;
    void onConnectClicked();
    void showConnectionState(bool connected);
    void showNotice(bool connected);
    void updateComboVisibilityAndWidth();
    void updateSpinner();

    ComPortController* comController;
    QTimer* portPollTimer;
    int nodeCount = 0;
    QStringList extraPorts;

    QFrame* statusFrame;
    QLabel* comIcon;
    QLabel* label;
    QLabel* notice;
    QCheckBox* useDongle;
    SpinnerWidget* spinnerWidget;
    QComboBox* combo;
    TextButton* button;
};
