#pragma once
// The objects of the "nodes" array: node, element, model and node AppKey, and
// the publish-period byte in the milliseconds that the text carries.
#include <picojson.h>

#include <cstdint>

#include "storage/NetworkModelRecords.h"

picojson::value nodeToJson(const NodeRecord& node);
picojson::value elementToJson(const ElementRecord& element);
picojson::value modelToJson(const ModelRecord& model);
picojson::value nodeAppKeyToJson(const NodeAppKey& key);

// `macMsbFirst`: the "mac" text is most significant byte first (schema 2 and
// later); the record keeps it least significant byte first.
NodeRecord nodeFromJson(const picojson::object& obj, bool macMsbFirst);
ElementRecord elementFromJson(const picojson::object& obj);
ModelRecord modelFromJson(const picojson::object& obj);

// The publish-period byte (2 bits resolution, 6 bits steps) in milliseconds.
double publishPeriodToMs(uint8_t period);
// The byte for a period in milliseconds: the finest resolution that holds it
// exactly, else the nearest encodable period.
uint8_t publishPeriodFromMs(uint32_t ms);
// The nearest encodable period to `seconds`; 0 for 0 or less.
uint8_t encodePublishPeriod(double seconds);
