#pragma once
// The commissioning status of one scan-table row in one workflow column.

#include <QString>

enum class WorkflowState : int {
    Idle = 0,
    Running = 1,
    Done = 2,
    Failed = 3,
    DoneWithFailures = 4,  // Configuration column only
};

struct WorkflowCell {
    int state = int(WorkflowState::Idle);  // a WorkflowState
    QString text;
    int done = 0;
    int total = 0;  // 0: no counter
    int failed = 0;
    QString reason;  // why the step failed: the cell's tool tip
};

// What a workflow cell shows: its text, then "done/total" and ", n failed".
QString workflowCellDisplayText(const WorkflowCell& cell);
