#include "access/ModelControllerSupport.h"

#include "storage/ProjectDatabase.h"

bool modelHasAppKey(const ProjectDatabase& db, uint16_t appKeyIndex) {
    AppKeyRecord key;
    return db.getAppKey(appKeyIndex, key);
}

ModelControllerBase::ModelControllerBase(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers)
    : db_(db), timers_(timers), dispatcher_(dispatcher) {}

ModelControllerBase::~ModelControllerBase() { dropClient(); }

bool ModelControllerBase::ensureModelClient(std::initializer_list<uint32_t> statusOpcodes,
                                            const std::function<void(ModelClient&)>& created) {
    if (client_) return true;
    const uint16_t primary = db_.primaryAddress();
    if (primary == 0) return false;
    client_ = std::make_unique<ModelClient>(dispatcher_, timers_, kModelControllerTiming, primary);
    for (uint32_t opcode : statusOpcodes) client_->registerStatusOpcode(opcode);
    lifetime_.renew();
    if (created) created(*client_);
    return true;
}

void ModelControllerBase::dropClient() {
    lifetime_.end();
    client_.reset();
}
