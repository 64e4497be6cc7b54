#pragma once
// The add-device panel's world for widget tests: the real wrapper (not
// started; its state set through the test peer), the connection controller,
// the application's provisioning queue and recovery controller, the area's
// key cache, and recorders for wrapper requests, dialogs and delays.
#include <QList>

#include "host/support/WrapperHarness.h"
#include "storage/AreaApplicationKeys.h"
#include "support/CommissioningFixtures.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/UIProvController.h"
#include "ui/common/ComPortController.h"
#include "uisupport/DialogScript.h"
#include "uisupport/WrapperCallLog.h"

namespace commtest {

// Sets the open area's key cache for the test's life and empties it afterwards.
class AreaKeys {
public:
    explicit AreaKeys(bool ready, uint16_t netKeyIndex = 0, uint16_t lightingAppKey = 0);
    ~AreaKeys();
};

struct PanelRig {
    PanelRig();
    MeshHostWrapper& w() { return *harness.wrapper; }
    void scan(const QVariantMap& device);
    void result(const QString& text, int idx, int unicast = 0);
    void blocked(int idx, const QString& reason, const QString& ownerName, const QString& message);
    UiUnprovDevice row(int index) const;
    // The scan index of every provisioning request, in order.
    QList<int> provisioned() const;

    wrappertest::WrapperHarness harness;
    ComPortController com{nullptr, nullptr};
    UIProvController prov{harness.wrapper.get(), &com, nullptr};
    ProvisionRecoveryController recovery{harness.wrapper.get(), &com, nullptr};
    ManualDelays delays;
    uitest::WrapperCallLog calls;
    uitest::DialogScript dialogs;
};

}  // namespace commtest
