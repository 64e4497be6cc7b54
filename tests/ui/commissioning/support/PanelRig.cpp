/*
 * Puts the panel's surroundings into a known state and feeds events into the wrapper in place of a
 * backend. The constructor marks the backend as running and the port as open; scan(), result() and
 * blocked() then raise bus events through the test peer. What came of them is read back from the
 * store by row() and from the call log by provisioned().
 */
#include "support/PanelRig.h"

#include <mutex>

namespace commtest {

AreaKeys::AreaKeys(bool ready, uint16_t netKeyIndex, uint16_t lightingAppKey)
{
    std::lock_guard lock(currentAreaAppKeysMutex);
    // Clears what an earlier test left, so fields not set here have their defaults.
    currentAreaAppKeys = {};
    currentAreaAppKeys.ready = ready;
    currentAreaAppKeys.netKeyIndex = netKeyIndex;
    currentAreaAppKeys.lightingAppKeyIndex = lightingAppKey;
    currentAreaAppKeys.appKeyIndexByApplication[1] = lightingAppKey;
    currentAreaAppKeys.validByApplication[1] = ready;
}

AreaKeys::~AreaKeys()
{
    std::lock_guard lock(currentAreaAppKeysMutex);
    currentAreaAppKeys = {};
}

PanelRig::PanelRig()
{
    MeshHostWrapperTestPeer::setBackendRunning(w(), true);
    com.setStateForTesting(ComPortController::Open, true);
}

void PanelRig::scan(const QVariantMap& device)
{
    MeshHostWrapperTestPeer::raise(w(), UiBusEvent::UnprovUpsert, device);
}

void PanelRig::result(const QString& text, int idx, int unicast)
{
    MeshHostWrapperTestPeer::raise(w(), UiBusEvent::ProvDone,
                                                {{"resultText", text}, {"idx", idx}, {"unicast", unicast}});
}

void PanelRig::blocked(int idx, const QString& reason, const QString& ownerName, const QString& message)
{
    MeshHostWrapperTestPeer::raise(
        w(), UiBusEvent::ProvDone,
        {{"resultText", "ProvDone ERROR"}, {"idx", idx}, {"unicast", 0}, {"failureReason", reason},
         {"ownerAreaId", 2}, {"ownerAreaName", ownerName}, {"failureMessage", message}});
}

UiUnprovDevice PanelRig::row(int index) const
{
    for (const UiUnprovDevice& d : harness.wrapper->uiStore()->unprovRows())
        if (d.index == index) return d;
    // An unknown index gives a default record, not an error.
    return {};
}

QList<int> PanelRig::provisioned() const
{
    QList<int> out;
    // The scan index is read by position, so this depends on the order in which the call's
    // arguments are recorded.
    for (const ui::WrapperCall& call : calls.callsOf("provisionSelectedDevice")) out << call.args[5].toInt();
    return out;
}

}  // namespace commtest
