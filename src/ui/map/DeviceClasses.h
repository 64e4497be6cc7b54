#pragma once
// How the map tells devices apart: the type compares exactly, the display
// profile and the light model names ignore case.
#include "ui/map/MapRecords.h"

bool isDimmerOrCtlEncoder(const MapNode& node);
// Switches and dimmers: they publish to a group area or a light channel.
bool isControllerNode(const MapNode& node);
bool isLightServerNode(const MapNode& node);
// 3 Access Control, 2 HVAC (four-channel sensors), else 1 Lighting.
int mapNodeApplication(const MapNode& node);
