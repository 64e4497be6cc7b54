/*
 * Turns the status messages of a node into changes of its record. Each factory returns a parser
 * that captures the scope and, where the reply can be matched, the values of the request. The
 * usual order is to check the length, compare with the request, set the last status and change the
 * record only for status 0. A parser that returns false has touched neither the record nor the
 * last status. True also covers replies in which the node reports an error; the code is then in
 * the last status.
 */
#include "access/ConfigStatusHandlers.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "access/AccessMessages.h"
#include "access/ConfigLogText.h"
#include "access/ModelTables.h"
#include "access/StatusDecoders.h"

using cfglog::hex2;
using cfglog::hex4;
using cfglog::hex8;

namespace {

// Reads little-endian, so the octets 34 12 give 0x1234. The caller must have checked that offset +
// 1 still lies inside the message.
uint16_t u16At(const uint8_t* p, uint64_t offset) {
    return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8));
}

// Two 12-bit key indexes packed in three octets, NetKey index first.
std::pair<uint16_t, uint16_t> keyIndexPairAt(const uint8_t* p) {
    // The middle octet is shared: its low half is the top of the first index, its high half the
    // bottom of the second. The octets 23 61 45 give 0x123 and 0x456. The caller has to provide
    // three octets.
    const auto net = static_cast<uint16_t>(p[0] | ((p[1] & 0x0F) << 8));
    const auto app = static_cast<uint16_t>((p[1] >> 4) | (p[2] << 4));
    return {net, app};
}

// The handlers unpack this with structured bindings, which go by member order. The two indexes
// have the same type, so reordering them would swap them without a compile error.
struct AppKeyStatusReply {
    uint8_t status;
    uint16_t netKeyIndex;
    uint16_t appKeyIndex;
};

// Config AppKey Status: status, then the key index pair. A short one is
// logged with `rejectedText` and refused.
std::optional<AppKeyStatusReply> readAppKeyStatus(const char* rejectedText, uint16_t src, uint16_t dst,
                                                  const uint8_t* params, uint64_t length) {
    // One status octet and three octets of packed indexes make the minimum of four; anything after
    // them is ignored. For null params the log text is built with length 0, so the pointer is not
    // read.
    if (!params || length < 4) {
        cfglog::line(std::string(rejectedText) + " src=0x" + hex4(src) + " dst=0x" + hex4(dst) +
                     " len=" + std::to_string(length) + " bytes=" + cfglog::bytes(params, params ? length : 0));
        return std::nullopt;
    }
    const auto [net, app] = keyIndexPairAt(params + 1);
    return AppKeyStatusReply{params[0], net, app};
}

// Both ids are converted with the node's company id first, so an id in raw form equals the same id
// in canonical form.
bool sameModel(uint32_t a, uint32_t b, uint16_t companyId) {
    return canonicalModelId(a, companyId) == canonicalModelId(b, companyId);
}

std::string gattProxyLineTail(uint8_t state) {
    std::string text = gattProxyStateText(state);
    // 0xFF marks a state that has not been read from the node, so the text names the request that
    // would fetch it.
    if (state == 0xFF) text += " (Config GattProxyGet not read)";
    return text;
}

// Takes out every copy of the value and does nothing when it is absent. The value is passed by
// copy because a reference into the list itself could change while std::remove shifts the
// elements.
template <typename T>
void removeAll(std::vector<T>& values, T value) {
    values.erase(std::remove(values.begin(), values.end(), value), values.end());
}

// Keeps the order of arrival and adds no second copy, so a node may confirm the same binding or
// subscription repeatedly without the list growing.
template <typename T>
void appendOnce(std::vector<T>& values, T value) {
    if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
}

}  // namespace

// The pointer leads into the node's own list. It must not be kept across a new composition, whose
// handler clears that list.
ElementRecord* findElement(NodeRecord& node, uint16_t elementAddress) {
    for (ElementRecord& element : node.elements) {
        if (element.unicast == elementAddress) return &element;
    }
    return nullptr;
}

ModelRecord* findModel(ElementRecord& element, uint32_t modelId, uint16_t companyId) {
    // The stored id is converted as well in the loop, so the record may hold either form. The
    // first match is returned.
    const uint32_t wanted = canonicalModelId(modelId, companyId);
    for (ModelRecord& model : element.models) {
        if (canonicalModelId(model.modelId, companyId) == wanted) return &model;
    }
    return nullptr;
}

namespace {

// The model on one of the node's elements; null when either is unknown.
ModelRecord* findNodeModel(NodeRecord& node, uint16_t elementAddress, uint32_t modelId) {
    ElementRecord* element = findElement(node, elementAddress);
    return element ? findModel(*element, modelId, node.companyId) : nullptr;
}

}  // namespace

bool parsePublicationStatus(const uint8_t* p, uint64_t n, PublicationStatus& out) {
    // Ten octets of fixed fields are followed by a model id of two octets (SIG) or four (vendor),
    // which leaves 12 and 14 as the only lengths. On a refusal out is unchanged.
    if (!p || (n != 12 && n != 14)) return false;
    out.status = p[0];
    out.elementAddress = u16At(p, 1);
    out.publishAddress = u16At(p, 3);
    // The credential flag and the reserved bits share octet 6; they are not kept.
    out.appKeyIndex = static_cast<uint16_t>(p[5] | ((p[6] & 0x0F) << 8));
    out.ttl = p[7];
    out.period = p[8];
    out.retransmit = p[9];
    // A vendor id is read as one little-endian 32-bit value: 34 12 78 56 gives 0x56781234, with
    // the half sent first in the low bits. This is the raw form, so compare it through
    // canonicalModelId only.
    out.modelId = n == 12 ? u16At(p, 10) : (static_cast<uint32_t>(u16At(p, 12)) << 16) | u16At(p, 10);
    return true;
}

// Finds the model by the element and model in the reply, so it also serves the handler that holds
// no request values. It does not look at the status code: call it for a success only. An unknown
// model changes nothing.
void applyPublicationStatus(NodeRecord& node, const PublicationStatus& status) {
    ModelRecord* model = findNodeModel(node, status.elementAddress, status.modelId);
    if (!model) return;
    model->publicationAppKeyIndex = status.appKeyIndex;
    // Address 0 is the unassigned address and means that publication is off. Period and retransmit
    // are then cleared whatever the reply holds, and the TTL goes back to the 3 that the
    // composition handler gives a new model.
    if (status.publishAddress == 0) {
        model->publicationAddr = 0;
        model->publicationTtl = 3;
        model->publicationPeriod = 0;
        model->publicationRetransmit = 0;
    } else {
        model->publicationAddr = status.publishAddress;
        model->publicationTtl = status.ttl;
        model->publicationPeriod = status.period;
        model->publicationRetransmit = status.retransmit;
    }
}

void normalizeVendorModelIds(NodeRecord& node) {
    for (ElementRecord& element : node.elements) {
        for (ModelRecord& model : element.models) {
            // Ids up to 0xFFFF are SIG models with a single form, so 0x1000 stays as it is. The
            // conversion of longer ids depends on node.companyId, which has to be set beforehand.
            if (model.modelId > 0xFFFF) model.modelId = canonicalModelId(model.modelId, node.companyId);
        }
    }
}

std::string deriveNodeSide(const NodeRecord& node) {
    bool server = false;
    bool client = false;
    for (const ElementRecord& element : node.elements) {
        // A stored side takes precedence and the element is examined only when it has none. One
        // server element and one client element together make the node "client_server"; a node
        // without elements gets an empty text.
        const std::string side = element.side.empty() ? deriveElementSide(element) : element.side;
        if (side == "server") server = true;
        if (side == "client") client = true;
        if (side == "client_server") server = client = true;
    }
    if (server && client) return "client_server";
    if (client) return "client";
    if (server) return "server";
    return "";
}

// The 0xFF of a state not yet read falls under "unknown", like any other value above 2.
const char* gattProxyStateText(uint8_t state) {
    switch (state) {
    case 0:
        return "disabled";
    case 1:
        return "enabled";
    case 2:
        return "not-supported";
    default:
        return "unknown";
    }
}

// The scope is captured by value, but its node and client are references, which is how a parser
// that is not mutable can write to them. Both must outlive the parser.
ReliableClientBase::Parser compositionDataStatusHandler(ConfigStatusScope scope) {
    return [scope](uint16_t, uint16_t, const uint8_t* params, uint64_t length) {
        NodeRecord& node = scope.node;
        CompositionPage0 page;
        if (!parseCompositionDataPage0(params, length, page)) {
            cfglog::line("[CFG] CompositionGet rx rejected dst=0x" + hex4(node.unicast) + " src=0x" +
                         hex4(scope.localAddress) + " len=" + std::to_string(length) + " page=0x" +
                         hex2(params && length > 0 ? params[0] : 0xFF));
            return false;
        }
        // Composition data has no status code, so a page that parses counts as success and is
        // reported as 0.
        scope.client.setLastStatus(0);
        cfglog::line("[CFG] CompositionGet RX ok dst=0x" + hex4(node.unicast) + " cid=0x" + hex4(page.companyId) +
                     " pid=0x" + hex4(page.productId) + " elements=" + std::to_string(page.elements.size()));
        node.companyId = page.companyId;
        node.productId = page.productId;
        node.features = page.features;
        node.crpl = page.crpl;
        node.numElements = static_cast<uint8_t>(page.elements.size());
        // The two answers have different sources: support is bit 1 of the features just received
        // (0x0003 gives yes, 0x0005 no), while enabled is the proxy state already in the record.
        cfglog::line("[CFG] CompositionData proxy feature dst=0x" + hex4(node.unicast) + " features=0x" +
                     hex4(page.features) + " support=" + ((page.features & 0x0002) ? "yes" : "no") +
                     " enabled=" + gattProxyLineTail(node.gattProxyState));
        // The composition replaces everything the record knew about the
        // elements: bindings, subscriptions and publications start afresh.
        node.elements.clear();
        for (size_t i = 0; i < page.elements.size(); ++i) {
            ElementRecord element;
            // Elements have consecutive addresses starting at the node's own: with 0x0100 and
            // three elements they are 0x0100, 0x0101 and 0x0102.
            element.unicast = static_cast<uint16_t>(node.unicast + i);
            for (uint32_t modelId : page.elements[i].models) {
                ModelRecord model;
                // Vendor ids of other companies arrive as the raw little-endian
                // value; the company id just read puts them in canonical form.
                model.modelId = canonicalModelId(modelId, page.companyId);
                model.publicationTtl = 3;
                element.models.push_back(std::move(model));
            }
            // Has to follow the loop that fills the models and come before the element is moved
            // into the node.
            element.side = deriveElementSide(element);
            node.elements.push_back(std::move(element));
        }
        return true;
    };
}

ReliableClientBase::Parser appKeyAddStatusHandler(ConfigStatusScope scope, uint16_t netKeyIndex,
                                                  uint16_t appKeyIndex) {
    return [scope, netKeyIndex, appKeyIndex](uint16_t src, uint16_t dst, const uint8_t* params, uint64_t length) {
        const auto reply = readAppKeyStatus("[CFG] AppKeyAdd rx rejected", src, dst, params, length);
        if (!reply) return false;
        const auto [status, net, app] = *reply;
        // A status for another key pair, such as a late reply to an earlier request, is refused
        // before it can change the last status.
        if (net != netKeyIndex || app != appKeyIndex) return false;
        scope.client.setLastStatus(status);
        cfglog::line("[CFG] AppKeyAdd RX src=0x" + hex4(src) + " dst=0x" + hex4(dst) + " status=0x" + hex2(status) +
                     " " + configStatusText(status) + " netKey=0x" + hex4(net) + " appKey=0x" + hex4(app) +
                     " bytes=" + cfglog::bytes(params, length));
        // A refusal by the node still completes the request, with its code as last status, but
        // only a success enters the key in the record.
        if (status == 0) appendOnce(scope.node.appKeyIndexes, NodeAppKey{net, app});
        return true;
    };
}

ReliableClientBase::Parser appKeyListHandler(ConfigStatusScope scope) {
    return [scope](uint16_t, uint16_t, const uint8_t* params, uint64_t length) {
        // Status and NetKey index take three octets, so a message of exactly three is a valid
        // empty list. The check also keeps the unsigned length - o below from wrapping around.
        if (!params || length <= 2) return false;
        const uint8_t status = params[0];
        const auto net = static_cast<uint16_t>(params[1] | ((params[2] & 0x0F) << 8));
        std::vector<uint16_t> listed;
        uint64_t o = 3;
        // Keys come in pairs of three octets, and an odd last one takes two. With length 8, the
        // pair at offset 3 leaves two octets at offset 6, which makes three keys in all.
        for (; length - o >= 3; o += 3) {
            const auto [first, second] = keyIndexPairAt(params + o);
            listed.push_back(first);
            listed.push_back(second);
        }
        if (length - o == 2) listed.push_back(static_cast<uint16_t>(params[o] | ((params[o + 1] & 0x0F) << 8)));
        // The list's NetKey index is taken as it comes: the list speaks for itself.
        scope.client.setLastStatus(status);
        // The list is the full set for its NetKey, so it replaces the recorded keys instead of
        // being merged with them. An empty list removes them all; keys under other NetKeys stay.
        if (status == 0) {
            auto& keys = scope.node.appKeyIndexes;
            keys.erase(std::remove_if(keys.begin(), keys.end(),
                                      [net](const NodeAppKey& k) { return k.netKeyIndex == net; }),
                       keys.end());
            for (uint16_t app : listed) keys.push_back(NodeAppKey{net, app});
        }
        return true;
    };
}

ReliableClientBase::Parser appKeyDeleteStatusHandler(ConfigStatusScope scope, uint16_t netKeyIndex,
                                                     uint16_t appKeyIndex) {
    return [scope, netKeyIndex, appKeyIndex](uint16_t src, uint16_t dst, const uint8_t* params, uint64_t length) {
        const auto reply = readAppKeyStatus("[CFG] AppKeyDelete RX rejected", src, dst, params, length);
        if (!reply) return false;
        const auto [status, net, app] = *reply;
        // Written before the comparison, so this line also appears for a reply that is refused
        // just below.
        cfglog::line("[CFG] AppKeyDelete RX status=0x" + hex2(status) + " " + configStatusText(status) + " src=0x" +
                     hex4(src) + " dst=0x" + hex4(dst) + " netKey=0x" + hex4(net) + " appKey=0x" + hex4(app) +
                     " bytes=" + cfglog::bytes(params, length));
        if (net != netKeyIndex || app != appKeyIndex) return false;
        scope.client.setLastStatus(status);
        // The models have to follow the key: every binding to it is removed and every publication
        // through it is cleared. Otherwise the record would show models using a key that the node
        // has deleted.
        if (status == 0) {
            NodeRecord& node = scope.node;
            removeAll(node.appKeyIndexes, NodeAppKey{net, app});
            for (ElementRecord& element : node.elements) {
                for (ModelRecord& model : element.models) {
                    removeAll(model.boundAppKeys, app);
                    if (model.publicationAppKeyIndex == app) {
                        model.publicationAddr = 0;
                        model.publicationAppKeyIndex = 0;
                        model.publicationPeriod = 0;
                        model.publicationRetransmit = 0;
                    }
                }
            }
        }
        return true;
    };
}

ReliableClientBase::Parser modelAppStatusHandler(ConfigStatusScope scope, bool bind, uint16_t elementAddress,
                                                 uint16_t appKeyIndex, uint32_t modelId) {
    return [scope, bind, elementAddress, appKeyIndex, modelId](uint16_t src, uint16_t dst, const uint8_t* params,
                                                              uint64_t length) {
        NodeRecord& node = scope.node;
        const std::string name = bind ? "ModelAppBind" : "ModelAppUnbind";
        ModelAppStatus reply;
        if (!parseModelAppStatus(params, length, reply)) {
            cfglog::line("[CFG] " + name + (bind ? " rx" : " RX") + " rejected src=0x" + hex4(src) + " dst=0x" +
                         hex4(dst) + " len=" + std::to_string(length) +
                         " bytes=" + cfglog::bytes(params, params ? length : 0));
            return false;
        }
        cfglog::line("[CFG] " + name + " RX src=0x" + hex4(src) + " dst=0x" + hex4(dst) + " status=0x" +
                     hex2(reply.status) + " " + configStatusText(reply.status) + " elem=0x" +
                     hex4(reply.elementAddress) + " appKey=0x" + hex4(reply.appKeyIndex) + " model=0x" +
                     hex8(canonicalModelId(reply.modelId, node.companyId)) + " bytes=" +
                     cfglog::bytes(params, length));
        // Element, key and model must all match the request. The line logged here shows what was
        // expected, to be compared with the reply in the line before it.
        if (reply.elementAddress != elementAddress || reply.appKeyIndex != appKeyIndex ||
            !sameModel(reply.modelId, modelId, node.companyId)) {
            cfglog::line("[CFG] " + name + " RX ignored: pending elem=0x" + hex4(elementAddress) + " appKey=0x" +
                         hex4(appKeyIndex) + " model=0x" + hex8(canonicalModelId(modelId, node.companyId)));
            return false;
        }
        scope.client.setLastStatus(reply.status);
        // An error code is still the answer to this request, so it is accepted and the record
        // stays as it was.
        if (reply.status != 0) return true;
        ModelRecord* model = findNodeModel(node, elementAddress, modelId);
        // The node has confirmed the change, so the reply is accepted even when the record has no
        // such model to update.
        if (!model) return true;
        if (bind) {
            appendOnce(model->boundAppKeys, appKeyIndex);
        } else {
            removeAll(model->boundAppKeys, appKeyIndex);
            // A publication through the unbound key cannot go on.
            if (model->publicationAppKeyIndex == appKeyIndex) {
                // Address 0 is what marks the publication as off, the same value
                // applyPublicationStatus stores for a cleared one.
                model->publicationAddr = 0;
                model->publicationPeriod = 0;
                model->publicationRetransmit = 0;
            }
        }
        return true;
    };
}

ReliableClientBase::Parser modelSubscriptionStatusHandler(ConfigStatusScope scope, bool add,
                                                          uint16_t elementAddress, uint16_t address,
                                                          uint32_t modelId) {
    return [scope, add, elementAddress, address, modelId](uint16_t, uint16_t, const uint8_t* params,
                                                         uint64_t length) {
        NodeRecord& node = scope.node;
        ModelSubscriptionStatus reply;
        if (!parseModelSubscriptionStatus(params, length, reply)) return false;
        // The reply repeats the subscription address, so a status for another address on the same
        // model does not complete this request.
        if (reply.elementAddress != elementAddress || reply.address != address ||
            !sameModel(reply.modelId, modelId, node.companyId)) {
            return false;
        }
        scope.client.setLastStatus(reply.status);
        if (reply.status != 0) return true;
        ModelRecord* model = findNodeModel(node, elementAddress, modelId);
        if (!model) return true;
        if (add) {
            // The list holds 32-bit entries. The address is widened explicitly because the
            // template deduces T from both arguments and would not compile if they differed.
            appendOnce(model->subscribeAddr, uint32_t{address});
        } else {
            removeAll(model->subscribeAddr, uint32_t{address});
        }
        return true;
    };
}

ReliableClientBase::Parser publicationSetStatusHandler(ConfigStatusScope scope, uint16_t elementAddress,
                                                       uint16_t publishAddress, uint16_t appKeyIndex,
                                                       uint32_t modelId) {
    return [scope, elementAddress, publishAddress, appKeyIndex, modelId](uint16_t, uint16_t, const uint8_t* params,
                                                                        uint64_t length) {
        NodeRecord& node = scope.node;
        PublicationStatus reply;
        if (!parsePublicationStatus(params, length, reply)) return false;
        if (reply.elementAddress != elementAddress || !sameModel(reply.modelId, modelId, node.companyId)) {
            return false;
        }
        // On success the reply must also repeat the address and key that were asked for. With an
        // error code they are not compared, and a matching element and model are enough to
        // complete the request with that code.
        if (reply.status == 0) {
            if (reply.publishAddress != publishAddress) return false;
            // A cleared publication may come back with any key index.
            if (publishAddress != 0 && reply.appKeyIndex != appKeyIndex) return false;
        }
        scope.client.setLastStatus(reply.status);
        if (reply.status == 0) applyPublicationStatus(node, reply);
        return true;
    };
}

// The request named a label and the reply names a 16-bit address, so no request values are
// captured for comparison. On success the address in the reply is what the record keeps.
ReliableClientBase::Parser publicationVirtualSetStatusHandler(ConfigStatusScope scope) {
    return [scope](uint16_t, uint16_t, const uint8_t* params, uint64_t length) {
        PublicationStatus reply;
        if (!parsePublicationStatus(params, length, reply)) return false;
        scope.client.setLastStatus(reply.status);
        if (reply.status == 0) applyPublicationStatus(scope.node, reply);
        return true;
    };
}

ReliableClientBase::Parser gattProxyStatusHandler(ConfigStatusScope scope, bool set) {
    return [scope, set](uint16_t, uint16_t, const uint8_t* params, uint64_t length) {
        if (!params || length != 1) return false;
        const uint8_t state = params[0];
        // Stored from the reply for a Set as well as a Get, so the record shows what the node
        // reports and not what was asked: a Set of 1 answered with 2 leaves 2.
        scope.node.gattProxyState = state;
        // The reply holds no status code, so the state takes its place. Readers of the last status
        // must not treat a 1 here as an error.
        scope.client.setLastStatus(state);
        cfglog::line(std::string("[CFG] ") + (set ? "GattProxySet" : "GattProxyGet") + " RX dst=0x" +
                     hex4(scope.node.unicast) + " state=" + gattProxyLineTail(state) + " raw=0x" + hex2(state));
        return true;
    };
}

ReliableClientBase::Parser nodeResetStatusHandler() {
    // The status has no parameters, so an empty message is the whole confirmation and a longer one
    // is refused. The parser needs no scope because it sets no last status and changes no record.
    return [](uint16_t, uint16_t, const uint8_t*, uint64_t length) { return length == 0; };
}
