/*
 * Finishes outputs after a run. internaloutputs_postprocess has each output build its dataset and
 * SAVE file, then removes and deletes the engine's internal outputs from the list. File failures
 * are gathered into one exception, thrown at the end. postProcess builds the dataset according to
 * the type and exports the file, and any export error becomes an unwritten-file failure. The SDC
 * passes apply a processor, chosen from the method or the configuration, to each weighted cell;
 * total and sum read the top distribution.
 */
#include "tabulation/postprocess.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "export/json_exporter.h"
#include "foundation/config.h"
#include "foundation/exception.h"
#include "foundation/exporter.h"
#include "foundation/log.h"
#include "foundation/messages.h"
#include "foundation/sdc.h"
#include "foundation/utils.h"
#include "tabulation/arealist.h"
#include "tabulation/cells.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

void internaloutputs_postprocess(std::vector<TQelOutput*>* outputs) {
  std::vector<TQelOutputInternal*> internals;
  std::vector<std::string> unwritten;  // files that could not be written, each with its reason
  int32_t unwrittenCode = 0;
  // Erases every occurrence of each collected output from the list and then deletes it. It runs
  // only after the loop, because erasing inside the range-for over outputs would invalidate its
  // iterators.
  auto removeInternals = [&] {
    for (TQelOutputInternal* output : internals) {
      outputs->erase(std::remove(outputs->begin(), outputs->end(), output), outputs->end());
      delete output;
    }
  };
  try {
    for (TQelOutput* entry : *outputs) {
      auto* output = dynamic_cast<TQelOutputInternal*>(entry);
      if (!output) continue;
      if (output->internal) {
        qel::log::debug(false, "[{}] removing internal output", output->name());
        internals.push_back(output);
      }
      // An internal output with a SAVE file (a table an area list takes) still writes it.
      if (!output->internal || output->saveFile) {
        qel::log::debug(false, "[{}] post process", output->name());
        try {
          output->postProcess();
        } catch (const qel::unwritten_exception& e) {
          // The output is complete; only its file is missing. The others still get theirs.
          if (unwritten.empty()) unwrittenCode = e.code;
          unwritten.insert(unwritten.end(), e.failures.begin(), e.failures.end());
        }
      }
    }
  } catch (...) {
    // The internal outputs met so far go in any case; the others stay in the list.
    for (size_t i = 0; i < outputs->size(); ++i) {
      auto* output = dynamic_cast<TQelOutputInternal*>((*outputs)[i]);
      if (output && output->internal && std::find(internals.begin(), internals.end(), output) == internals.end())
        internals.push_back(output);
    }
    removeInternals();
    throw;
  }
  removeInternals();
  // File failures are thrown only after every output was processed and the internal ones removed.
  if (!unwritten.empty()) throw qel::unwritten_exception(unwrittenCode, std::move(unwritten));
}

void TQelOutputInternal::postProcess() {
  switch (type_) {
    case OT_TABLE:
    case OT_TABOP:
      // Tables and table operations with a distribution build their dataset and then finalize it.
      // An area list builds its own, and finalize is not called for it here.
      if (TQelDistribution* top = distribution()) {
        top->createDataset();
        finalize();
      }
      break;
    case OT_AREALIST:
      if (TQelArealist* list = arealist()) list->createDataset();
      break;
    default:
      break;  // table lists were built in the post-run block
  }
  if (!saveFile) return;
  try {
    // The type is the extension without its full stop; none names no exporter.
    std::string type = std::filesystem::path(*saveFile).extension().string();
    // For out.json the extension is .json and the type is json; a name without an extension gives
    // an empty type.
    if (!type.empty()) type.erase(0, 1);
    std::shared_ptr<TQelExporter> exporter = qel::createExporter(type);
    const bool raw = options_.saveRaw.value_or(false);
    // The JSON documents describe the run's dictionary.
    if (auto* json = dynamic_cast<TQelJsonExporter*>(exporter.get())) {
      json->dictionary = dictionary_;
      json->rundef = nullptr;
    }
    exporter->exportOutput(this, *saveFile, raw);
  } catch (const std::exception& e) {
    // Any export error becomes an unwritten_exception. It keeps the qel::exception code when there
    // is one, else 0, so internaloutputs_postprocess goes on with the other outputs.
    const auto* coded = dynamic_cast<const qel::exception*>(&e);
    throw qel::unwritten_exception(coded ? coded->code : 0,
                                   {qel::message("output.file.unwritten", *saveFile, name_, e.what())});
  }
}

void TQelOutputInternal::postProcessSdc() {
  std::unique_ptr<TQelSdcProcessor> processor = createSdcProcessor();
  if (processor) postProcessSdc(processor.get());
}

std::unique_ptr<TQelSdcProcessor> TQelOutputInternal::createSdcProcessor() {
  // Without an SDC method there is no processor and both passes do nothing. An empty method means
  // the configured one, or RR4 when no configuration exists; a given method has its double quotes
  // removed.
  if (!sdcMethod_) return nullptr;
  std::shared_ptr<TQelConfig> cfg = qel::config();
  std::string method = cfg ? cfg->sdc() : std::string("RR4");
  if (!sdcMethod_->empty()) {
    method = *sdcMethod_;
    qel::remove(method, '"');
  }
  return std::unique_ptr<TQelSdcProcessor>(qel::sdc::createProcessor(method));
}

void TQelOutputInternal::postProcessSdc(TQelSdcProcessor* processor) { postProcessSdc(processor, distribution()); }

void TQelOutputInternal::postProcessSdc(TQelSdcProcessor* processor, TQelDistribution* top) {
  if (!top || !processor) return;
  top->forEachValue([processor](const std::vector<qel::qel_variant>&, TQelCntSum* cell, bool) {
    // Only tally cells carry the key sum the processor needs; other cells are left unchanged.
    if (!dynamic_cast<TQelCntSumTally*>(cell)) return;
    auto* weighted = static_cast<TQelCntSumTally*>(cell);
    const double value = weighted->value();
    // A cell without a number (an empty average) has no count to protect.
    if (!std::isfinite(value)) return;
    // The value is truncated toward zero before processing, so 12.7 is processed as 12. The
    // processor's integer then replaces the cell's value.
    const auto count = static_cast<int64_t>(value);
    weighted->setValue(static_cast<double>(processor->process(count, weighted->sdcSum())));
  });
}

double TQelOutputInternal::total() {
  TQelDistribution* top = distribution();
  // The distribution's total must be a final cell, or this throws.
  if (!top || !top->total() || !top->total()->isFinal())
    throw qel::exception(fmt::format("Invalid output '{}' in OUTPUT_TOTAL operation, dimension={}", name_, dimension_));
  return static_cast<TQelCntSum*>(top->total())->value();
}

double TQelOutputInternal::sum() {
  TQelDistribution* top = distribution();
  if (!top || !top->total() || !top->total()->isFinal())
    throw std::runtime_error(fmt::format("Invalid output '{}' in OUTPUT_SUM operation, dimension={}", name_, dimension_));
  double result = 0;
  top->forEachValue([&result](const std::vector<qel::qel_variant>&, TQelCntSum* cell, bool inTotal) {
    // Only cells outside totals are added: categories holding 3 and 4 give 7, whatever the total
    // cell holds.
    if (!inTotal) result += cell->value();
  });
  return result;
}

TQelOutputInternal* TQelOutputInternal::newOutput_0d(TQelDictionary* dictionary, double value) {
  auto output = std::make_unique<TQelOutputInternal>(dictionary);
  output->initialize();
  // initialize gives the new output its distribution, and its total cell takes the number as both
  // its value and its sum.
  auto* cell = static_cast<TQelCntSum*>(output->distribution()->total());
  cell->setValue(value);
  cell->setSum(value);
  return output.release();
}
