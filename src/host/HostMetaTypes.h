#pragma once
// Qt metatypes of the stack's value records that cross from the stack threads
// to the GUI thread inside queued calls and wrapper signals.
#include <QMetaType>

#include "access/AccessDispatcher.h"
#include "access/CfgController.h"
#include "access/GenericController.h"
#include "access/LightingController.h"
#include "access/SensorController.h"
#include "storage/NetworkModelRecords.h"

Q_DECLARE_METATYPE(AccessRxEvent)
Q_DECLARE_METATYPE(CfgUiEvent)
Q_DECLARE_METATYPE(GenericUiEvent)
Q_DECLARE_METATYPE(LightingUiEvent)
Q_DECLARE_METATYPE(SensorUiEvent)
Q_DECLARE_METATYPE(ProvisionRecoveryRecord)
Q_DECLARE_METATYPE(ProvisionRecoveryStage)
