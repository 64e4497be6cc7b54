#pragma once
// A ready link for the tree's tests on the wrapper harness: bearer open,
// dongle connected, the key and group lists received.
#include <QVariantList>
#include <QVariantMap>

#include "host/support/WrapperHarness.h"
#include "ui/common/ComPortController.h"

namespace treetest {

inline void makeLinkReady(wrappertest::WrapperHarness& h, ComPortController& com)
{
    MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, true);
    com.setStateForTesting(ComPortController::Open, true);
    MeshHostWrapperTestPeer::raise(*h.wrapper, UiBusEvent::NetKeyList, {{QStringLiteral("indices"), QVariantList{0}}});
    MeshHostWrapperTestPeer::raise(
        *h.wrapper, UiBusEvent::GroupList,
        {{QStringLiteral("groups"), QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("G")},
                                                             {QStringLiteral("isVirtual"), false},
                                                             {QStringLiteral("addr"), 0xC000}}}}});
}

}  // namespace treetest
