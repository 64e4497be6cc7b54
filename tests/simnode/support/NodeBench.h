#pragma once
// A node under test and a second simulated node in the role of the host's configuration client,
// both on one air in virtual time. The client holds the node's device key and the AppKey.
#include <functional>
#include <vector>

#include "sim/SimMesh.h"

namespace bench {

inline constexpr uint16_t kNode = 0x1201;
inline constexpr uint16_t kClient = 0x0003;
inline constexpr uint16_t kNetKeyIndex = 0x0456;
inline constexpr uint32_t kIvIndex = 0x12345678;

inline const sim::Bytes& netKey()
{
    static const sim::Bytes k = sim::fromHex("7dd7364cd842ad18c17c2b820c84c3d6");
    return k;
}
inline const sim::Bytes& devKey()
{
    static const sim::Bytes k = sim::fromHex("9d6dd0e96eb25dc19a40ed9914f8f03f");
    return k;
}
inline const sim::Bytes& appKey()
{
    static const sim::Bytes k = sim::fromHex("63964771734fbd76e3b40519d1d94a48");
    return k;
}

struct NodeBench {
    sim::SimEventLoop loop;
    sim::SimMesh mesh{loop};
    sim::SimNode* node = nullptr;
    sim::SimNode* client = nullptr;
    std::vector<sim::Bytes> nodeOut;    // network PDUs the node transmitted
    std::vector<sim::Bytes> clientOut;  // and the client

    explicit NodeBench(const sim::SimComposition& composition = sim::SimComposition::light(1),
                       const std::function<void(sim::SimNodeOptions&)>& tweak = {})
    {
        sim::SimNodeOptions o;
        o.composition = composition;
        o.uuid = sim::Bytes(16, 0xA1);
        if (tweak)
            tweak(o);
        node = &mesh.addNode(o, sim::Mac{1, 0, 0, 0, 0, 0});
        sim::SimNodeOptions c;
        c.composition = sim::SimComposition::switchNode(1);
        client = &mesh.addNode(c, sim::Mac{2, 0, 0, 0, 0, 0});
        node->provisionDirectly({netKey(), kNetKeyIndex, 0, kIvIndex, kNode, devKey()});
        client->provisionDirectly({netKey(), kNetKeyIndex, 0, kIvIndex, kClient, devKey()});
        client->addAppKey(0, kNetKeyIndex, appKey());
        mesh.onNodeTransmit = [this](size_t i, const sim::Bytes& p) { (i == 0 ? nodeOut : clientOut).push_back(p); };
    }

    // The AppKey on the node, bound to every model but the Configuration Server.
    void giveAppKey()
    {
        node->addAppKey(0, kNetKeyIndex, appKey());
        for (size_t e = 0; e < node->elementCount(); ++e)
            for (sim::SimModel& m : node->element(e).models)
                if (m.id != sim::model::ConfigServer)
                    m.appKeys.push_back(0);
    }

    // Sends from the client and lets the air settle; what the client accepted meanwhile.
    std::vector<sim::SimNode::Message> ask(const sim::Bytes& accessPayload, bool deviceKey = true,
                                           uint16_t dst = kNode, uint64_t settleMs = 3000)
    {
        client->clearReceived();
        client->sendAccess(0, dst, deviceKey, 0, accessPayload);
        loop.advance(settleMs);
        return client->received();
    }

    // The one answer to a request, as opcode octets followed by the parameters; empty when none came.
    sim::Bytes answer(const sim::Bytes& accessPayload, bool deviceKey = true, uint16_t dst = kNode)
    {
        std::vector<sim::SimNode::Message> got = ask(accessPayload, deviceKey, dst);
        if (got.size() != 1)
            return {};
        sim::Bytes op;
        for (uint32_t v = got[0].opcode, n = v < 0x100 ? 1 : v < 0x10000 ? 2 : 3; n-- > 0;)
            op.push_back(uint8_t(v >> (8 * n)));
        return sim::cat({op, got[0].params});
    }
};

} // namespace bench
