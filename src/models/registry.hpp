// Local model registry: the rows of table `models`, how each fits in the available memory,
// choosing the active model, removing one, and the checks on a model hub address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/service_config.hpp"

namespace palvin {

namespace db {
class DbState;
}

enum class ModelFit { Comfortable, Tight, Exceeds };

const char* model_fit_name(ModelFit f);

// Comfortable when `available` covers 1.4 times `size` (the product truncated to an
// integer), Exceeds when it is below `size`, Tight otherwise.
ModelFit model_fit(std::uint64_t size, std::uint64_t available);

struct ModelRecord {
  std::int64_t id = 0;
  std::string name;
  std::string quant;
  std::uint64_t size_bytes = 0;
  std::string source_url;
  bool is_active = false;
  ModelFit fit = ModelFit::Comfortable;
  std::optional<float> tokens_per_sec;
};

// The only host whose addresses `check_model_source` accepts.
inline constexpr std::string_view kModelHubHost = "huggingface.co";

// Every row, rated against the available memory read once (after taking the lock). A row
// with a column of the wrong type fails the whole list.
Result<std::vector<ModelRecord>> list_models(db::DbState& db, const ServiceConfig& services);
std::string serialize_model_records(const std::vector<ModelRecord>& models);

// Makes `id` the only active model, unless it does not fit in the available memory. Both
// updates run in one transaction, so a failure leaves the previous choice in place.
Status select_model(db::DbState& db, const ServiceConfig& services, std::int64_t id);

// Deletes a model that is not the active one.
Status remove_model(db::DbState& db, std::int64_t id);

// Checks a model address in order: it parses as an absolute URL, its host is the model
// hub's, the text ends in ".gguf". Downloading is not part of the system, so an address
// that passes still fails with an Inference error.
Result<std::int64_t> add_model(std::string_view hf_url);

}  // namespace palvin
