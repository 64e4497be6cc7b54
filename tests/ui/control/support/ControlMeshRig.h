#pragma once
// The control controllers on the real wrapper over the simulated mesh, for
// the end-to-end tests of device control.
#include "ui/common/ComPortController.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/control/UISensorController.h"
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

    uitest::WrapperMesh m;
    ComPortController connection{&m.wrapper(), nullptr};
    SniffManager sniffer{&m.wrapper(), &connection};
    UIGenericController generic{&m.wrapper(), &connection, &sniffer};
    UILightingController lighting{&m.wrapper(), &connection, &sniffer};
    UISensorController sensor{&m.wrapper(), &connection};
    size_t node = 0;
};

}  // namespace controltest
