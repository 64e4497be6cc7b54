// Bearer PDUs as they come off the air or the proxy connection: network PDUs,
// mesh beacons, proxy configuration and provisioning PDUs, received by a node
// of the sample network. The fuzz build accepts any MIC, so bytes that pass the
// NID look-up are decrypted and travel up the stack whatever they hold.
//
// Input: a set-up octet (FuzzNode::begin; bit 2 GATT mode, bit 3 GATT network
// PDUs traced), then records [kind][length][bytes]:
//   kind 0-3  a bearer PDU of that proxy PDU type
//   kind 4    a secure network beacon of NetKey 0: [flags][IV index, 4 octets]
//   kind 5    the clock moves on [milliseconds, 2 octets]
#include <cstdint>
#include <vector>

#include "support/FuzzInput.h"
#include "support/FuzzNode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzNode& net = fuzz::FuzzNode::instance();
    fuzz::Input in(data, size);
    const uint8_t setup = in.u8();
    net.begin(setup);
    net.node.transport.gattMode = (setup >> 2) & 1;
    net.node.transport.hideGattRxNetworkLog = ((setup >> 3) & 1) ? 0 : 1;

    while (!in.empty()) {
        const uint8_t kind = in.u8() % 6;
        fuzz::Input body = in.record();
        if (kind < 4) {
            net.receive(body.rest(), kind);
        } else if (kind == 4) {
            const uint8_t flags = body.u8();
            net.receive(net.beacon(flags, body.u32()), 1);
        } else {
            net.advance(body.u16());
        }
    }
    net.node.transport.gattMode = 0;
    net.node.transport.hideGattRxNetworkLog = 1;
    net.end();
    return 0;
}
