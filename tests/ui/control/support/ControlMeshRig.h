#pragma once
// The control controllers on the real wrapper over the simulated mesh, for
// the end-to-end tests of device control.
#include <QJsonObject>

#include "sim/SimComposition.h"
#include "ui/common/ComPortController.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/control/UISensorController.h"
#include "ui/control/UICommandTarget.h"
#include "uisupport/WrapperMesh.h"

namespace controltest {

struct ControlMeshRig {
    // `clockSpeed`: host milliseconds per real one, so that time-outs pass quickly.
    explicit ControlMeshRig(int clockSpeed = 1) : m(clockSpeed) {}

    // Reads the simulated node `node` on the nodes' thread.
    template <typename Fn>
    auto onNode(Fn read) {
        decltype(read(m.node(0))) value{};
        m.onNodes([&] { value = read(m.node(node)); });
        return value;
    }

    // Provisions and configures a node through the wrapper: the target of its
    // primary element, or an empty one when commissioning failed.
    UICommandTarget commissionTarget(const sim::SimComposition& composition, uint8_t uuidTag) {
        node = m.addNode({.composition = composition, .uuidTag = uuidTag});
        if (!m.openDongle()) return {};
        const uint16_t unicast = m.commission(node);
        if (unicast == 0) return {};
        m.wrapper().scanStop();
        connection.setStateForTesting(ComPortController::Open, true);
        m.drain();
        UICommandTarget t;
        t.nodeLabel = "Lamp";
        t.elementAddress = unicast;
        for (const UiNodeDetails& n : m.wrapper().nodesSnapshot()) {
            if (n.unicast == unicast) t.macText = n.mac;
        }
        return t;
    }

    // How many requests of `action` the wrapper has sent (by their audit records).
    int sent(const QString& action) const {
        int count = 0;
        for (const QJsonObject& record : m.harness->audits) count += record["action"].toString() == action;
        return count;
    }

    uitest::WrapperMesh m;
    ComPortController connection{&m.wrapper(), nullptr};
    SniffManager sniffer{&m.wrapper(), &connection};
    UIGenericController generic{&m.wrapper(), &connection, &sniffer};
    UILightingController lighting{&m.wrapper(), &connection, &sniffer};
    UISensorController sensor{&m.wrapper(), &connection};
    size_t node = 0;
};

// A dimmable light without CTL: On/Off and Lightness on `t`'s element, AppKey 0.
inline UICommandTarget dimmableLight(UICommandTarget t) {
    t.hasCtl = false;
    t.lightnessWithoutCtl = true;
    t.onOffElement = t.lightnessElement = t.elementAddress;
    t.onOffAppKeyIndex = t.lightnessAppKeyIndex = 0;
    return t;
}

}  // namespace controltest
