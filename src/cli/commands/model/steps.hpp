#pragma once
// The run operations of the `model` sub-commands, inside the module. A
// sub-command that is one plain node call has a `call_of`; one that is more
// (local work, a header kept off JSON output, several calls) has a
// `run_steps`; `frame::run_calls` finds either.
#include <string>
#include <string_view>

#include "cli/commands/model/model.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"

namespace velkor::cli::model {

// catalog_view.cpp
void run_steps(const ModelListCmd& c);
void run_steps(const ModelInfoCmd& c);

// local.cpp
void run_steps(const ModelDownloadCmd& c);
void run_steps(const ModelDeleteCmd& c);
void run_steps(const ModelServeCmd& c);
void run_steps(const ModelStopCmd& c);
frame::Call call_of(const ModelProgressCmd& c);

// node.cpp
void run_steps(const ModelEndpointsCmd& c);
void run_steps(const ModelEndpointCmd& c);
frame::Call call_of(const ModelDiscoverCmd& c);
frame::Call call_of(const ModelRegisterEndpointCmd& c);
frame::Call call_of(const ModelUnregisterEndpointCmd& c);
frame::Call call_of(const ModelTerritoryCmd& c);
frame::Call call_of(const ModelGetHashCmd& c);
void run_steps(const ModelListHashesCmd& c);
void run_steps(const ModelRecordHashCmd& c);
void run_steps(const ModelPruneCmd& c);
void run_steps(const ModelSealCmd& c);
frame::Call call_of(const ModelRecipientKeyCmd& c);
void run_steps(const ModelInstallSealedCmd& c);
void run_steps(const ModelSealedListCmd& c);
void run_steps(const ModelSealedGetCmd& c);

}  // namespace velkor::cli::model
