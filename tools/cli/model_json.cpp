// model_json.cpp: reading, checking and writing the JSON model file.
#include "model_json.hpp"

#include <cmath>
#include <set>
#include <vector>

#include "input_error.hpp"

namespace dederir_cli {

// Converts between the JSON model file and a dederir::Model, with the optional extras a fit leaves
// beside it. Reading goes from read_model, which loads the text, refuses repeated keys and gives
// syntax errors a position, to model_from_json, which checks the structure and fills the model and
// whatever outputs the caller supplied. Writing goes through model_to_json, whose layout the
// reader takes back. Numerical validity, such as symmetry or matching orders, is left to the
// shared validation. The text below is the format's description for the help pages, so it must
// change together with the reader.
const char* const model_format_help =
    "MODEL FILE (JSON)\n"
    "  The model  (w_t - mu) - Phi_1 (w_{t-1} - mu) - ... - Phi_p (w_{t-p} - mu)\n"
    "                 = a_t - Theta_1 a_{t-1} - ... - Theta_q a_{t-q},  Cov(a_t) = scale * Sigma\n"
    "  for k series, as one JSON object:\n"
    "    \"ar\"      [Phi_1, ..., Phi_p]      each a k x k matrix as a list of rows (optional)\n"
    "    \"ma\"      [Theta_1, ..., Theta_q]  the same (optional; not both empty)\n"
    "    \"mean\"    [mu_1, ..., mu_k]        (optional, default zero)\n"
    "    \"cov\"     Sigma, k x k, symmetric  (required)\n"
    "    \"scale\"   number > 0               (optional, default 1)\n"
    "    \"psi_tol\" number >= 0              (optional, default 1e-8): truncation\n"
    "              tolerance of the inverse moving-average weights\n"
    "    \"series\"  [\"name_1\", ..., \"name_k\"] (optional): the series' names, which\n"
    "              dederir fit --model-out writes from the data's header\n"
    "    \"differencing\" {\"d\": d, \"D\": D, \"period\": s} (optional): the model is that of\n"
    "              the differenced series (1 - B)^d (1 - B^s)^D y_t, as dederir fit and\n"
    "              dederir auto --model-out write it; only check and forecast take it\n"
    "    \"parameters\" {\"ar.L1\": 0.5, ...}   (optional): a fit's estimates by parameter\n"
    "              name, which --start reads back\n"
    "    \"fixed\"   [\"ar.L2\", ...]         (optional): the parameters the fit held fixed\n"
    "    \"beta\"    Beta, k x r (optional): a regression with VARMA errors, the model\n"
    "              that of y_t - Beta x_t; \"exog_names\" its regressors' names, as\n"
    "              dederir fit --exog --model-out writes them; only forecast takes it\n"
    "    \"free_coefficients\" count >= 0  (optional): the fit's free AR, MA and seasonal\n"
    "              coefficients; check counts the portmanteau's degrees of freedom\n"
    "              k^2 m less these (without it: k^2 (m - p - q))\n"
    "  Each key at most once.  For k = 1 a number may stand for a 1 x 1 matrix:\n"
    "    {\"ar\": [0.5], \"ma\": [-0.3], \"cov\": 1.5}\n"
    "  Example, k = 2, VARMA(1, 1):\n"
    "    {\"ar\":  [[[0.5, 0.1], [0.0, 0.3]]],\n"
    "     \"ma\":  [[[0.2, 0.0], [0.1, 0.2]]],\n"
    "     \"cov\": [[1.0, 0.3], [0.3, 2.0]]}\n"
    "DATA FILE (CSV)\n"
    "  One row per time point, one column per series (k columns), comma separated,\n"
    "  with an optional first row of series names; every other field a finite number,\n"
    "  but for a column of time stamps: the one --time-column NAME names, or a first\n"
    "  column headed date, time, period, quarter, month, year, week or day whose first\n"
    "  entry is not a number.  Forecasts are labelled with the stamps that follow.\n";

namespace {

// Line and column (1-based) of the byte at offset pos of text.
std::pair<long, long> line_column(const std::string& text, std::size_t pos) {
  long line = 1, column = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Integers are accepted and converted to double; strings, booleans and null are refused, even a
// string such as "1". The parameter what names the entry in the message, so callers build it with
// positions counted from 1.
double finite_number(const nlohmann::json& v, const std::string& source, const std::string& what) {
  if (!v.is_number()) throw input_error(source, what + " is not a number");
  double x = v.get<double>();
  if (!std::isfinite(x)) throw input_error(source, what + " is not a finite number");
  return x;
}

// A matrix written as a non-empty list of rows of equal length, or, for one
// series, as a bare number ("ar": [0.5], "cov": 2).  Its order is left to
// the validation of the whole model, which words it the same way for every
// interface.
dederir::Matrix matrix_rows(const nlohmann::json& v, const std::string& source, const std::string& what) {
  if (v.is_number()) {
    dederir::Matrix m(1, 1);
    m(0, 0) = finite_number(v, source, what);
    return m;
  }
  // The test for an empty list has to come before v[0] is read below.
  if (!v.is_array() || v.empty()) throw input_error(source, what + " is not a non-empty list of rows");
  const std::size_t rows = v.size();
  if (!v[0].is_array()) throw input_error(source, what + " row 1 is not a list of numbers");
  // Row 1 sets the width for the whole matrix: [[1, 2], [3]] fails at row 2 with 1 entries where 2
  // are expected.
  const std::size_t cols = v[0].size();
  dederir::Matrix m(static_cast<int>(rows), static_cast<int>(cols));
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string row = what + " row " + std::to_string(i + 1);
    if (!v[i].is_array()) throw input_error(source, row + " is not a list of numbers");
    if (v[i].size() != cols)
      throw input_error(source, row + " has " + std::to_string(v[i].size()) + " entries, expected " +
                                    std::to_string(cols) + " as in row 1");
    for (std::size_t j = 0; j < cols; ++j)
      m(static_cast<int>(i), static_cast<int>(j)) =
          finite_number(v[i][j], source, row + " entry " + std::to_string(j + 1));
  }
  return m;
}

// Reads the matrices in lag order, so out[0] belongs to lag 1. A missing key and an empty list
// both give an empty vector, that is, order 0. The symbol only serves the messages: the second
// entry of "ma" is called "ma" matrix 2 (Theta_2).
std::vector<dederir::Matrix> matrix_list(const nlohmann::json& doc, const char* key, const char* symbol,
                                         const std::string& source) {
  std::vector<dederir::Matrix> out;
  if (!doc.contains(key)) return out;
  const nlohmann::json& v = doc.at(key);
  if (!v.is_array()) throw input_error(source, std::string("\"") + key + "\" is not a list of matrices");
  for (std::size_t i = 0; i < v.size(); ++i)
    out.push_back(matrix_rows(v[i], source,
                              std::string("\"") + key + "\" matrix " + std::to_string(i + 1) + " (" +
                                  symbol + "_" + std::to_string(i + 1) + ")"));
  return out;
}

// The inverse of matrix_rows, except that a 1 x 1 matrix is written as [[x]] and not as a bare
// number; the reader takes both.
nlohmann::json rows_of(const dederir::Matrix& m) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < m.rows(); ++i) {
    nlohmann::json row = nlohmann::json::array();
    for (int j = 0; j < m.cols(); ++j) row.push_back(m(i, j));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

// Gathers what a model file keeps of a fit beyond the model itself. A parameter held fixed appears
// twice, with its value in parameters and by name in fixed.
FitRecord fit_record(const dederir::fit::Result& fit) {
  FitRecord rec;
  rec.free_coefficients = dederir::fit::free_coefficients(fit);
  for (const dederir::fit::Parameter& prm : fit.params) {
    rec.parameters.emplace_back(prm.name, prm.estimate);
    if (prm.fixed) rec.fixed.push_back(prm.name);
  }
  return rec;
}

namespace {

// Fills rec from the three optional keys and leaves a field as it was when its key is absent. The
// JSON object iterates its keys in sorted order, so parameters come back by name and not in the
// order of the fit: "ar.L10" precedes "ar.L2". Use them by name, not by position.
void read_record(const nlohmann::json& doc, const std::string& source, FitRecord& rec) {
  if (doc.contains("parameters")) {
    const nlohmann::json& v = doc.at("parameters");
    if (!v.is_object()) throw input_error(source, "\"parameters\" is not an object of numbers by parameter name");
    for (auto it = v.begin(); it != v.end(); ++it)
      rec.parameters.emplace_back(it.key(), finite_number(it.value(), source, "\"parameters\" entry " + it.key()));
  }
  if (doc.contains("fixed")) {
    const nlohmann::json& v = doc.at("fixed");
    if (!v.is_array()) throw input_error(source, "\"fixed\" is not a list of parameter names");
    for (const nlohmann::json& name : v) {
      if (!name.is_string()) throw input_error(source, "\"fixed\" is not a list of parameter names");
      rec.fixed.push_back(name.get<std::string>());
    }
  }
  if (doc.contains("free_coefficients")) {
    const nlohmann::json& v = doc.at("free_coefficients");
    // Only an integer literal without a sign passes: -1 and 3.0 are both refused. The upper bound
    // keeps the cast to int below in range.
    if (!v.is_number_unsigned() || v.get<unsigned long long>() > 1000000000ULL)
      throw input_error(source, "\"free_coefficients\" is not a count (an integer >= 0)");
    rec.free_coefficients = static_cast<int>(v.get<unsigned long long>());
  }
}

}  // namespace

// Builds the model from a parsed document; source is the name put in front of each message. A null
// diff or regression means the caller cannot handle such a model, and a file holding one is
// refused. A null series or record only drops the values, which are checked all the same. The
// outputs are filled along the way, so after an exception they may be partly written and must not
// be used.
dederir::Model model_from_json(const nlohmann::json& doc, const std::string& source,
                               std::vector<std::string>* series, FitRecord* record, dederir::Differencing* diff,
                               Regression* regression) {
  if (!doc.is_object()) throw input_error(source, "the model is not a JSON object");
  static const std::set<std::string> known = {"ar",     "ma",         "mean",  "cov",
                                              "scale",  "psi_tol",    "series", "parameters",
                                              "fixed",  "free_coefficients", "differencing", "beta",
                                              "exog_names"};
  // Without this check a misspelt optional key, say "means" for "mean", would be passed over and
  // the default used in its place.
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (!known.count(it.key()))
      throw input_error(source, "unknown key \"" + it.key() +
                                    "\" (known: ar, ma, mean, cov, scale, psi_tol, series, parameters, fixed, "
                                    "free_coefficients, differencing, beta, exog_names)");
  if (doc.contains("differencing")) {
    // Refused and not ignored: the model describes the differenced series, so applying it to the
    // data as they stand would give wrong results.
    if (!diff)
      throw input_error(source, "holds a model of differenced series (\"differencing\"), which this command does "
                                "not take: check and forecast do");
    const nlohmann::json& dj = doc.at("differencing");
    if (!dj.is_object()) throw input_error(source, "\"differencing\" is not an object {\"d\", \"D\", \"period\"}");
    for (auto it = dj.begin(); it != dj.end(); ++it)
      if (it.key() != "d" && it.key() != "D" && it.key() != "period")
        throw input_error(source, "\"differencing\" has an unknown key \"" + it.key() + "\" (known: d, D, period)");
    // A missing entry counts as 0. The value is read as a double, so 2.0 passes while 1.5 fails
    // the floor test, and the range is checked before the cast to int.
    auto order = [&](const char* key) {
      if (!dj.contains(key)) return 0;
      const std::string what = std::string("\"differencing\" entry \"") + key + "\"";
      const double v = finite_number(dj.at(key), source, what);
      if (v < 0 || v > 1000 || v != std::floor(v)) throw input_error(source, what + " is not a whole number >= 0");
      return static_cast<int>(v);
    };
    diff->d = order("d");
    diff->D = order("D");
    diff->period = order("period");
    // The period matters only for seasonal differences: {"d": 1} alone gives d = 1, D = 0, period
    // 0 and passes. With D > 0, a period of 0 would make 1 - B^s vanish, and a period of 1 would
    // be an ordinary difference.
    if (diff->D > 0 && diff->period < 2)
      throw input_error(source, "\"differencing\" has D > 0 and no \"period\" of at least 2");
  }
  if (doc.contains("beta") || doc.contains("exog_names")) {
    if (!regression)
      throw input_error(source, "holds a regression with VARMA errors (\"beta\"), which this command does not "
                                "take: forecast does, with --exog and --exog-future");
    if (!doc.contains("beta")) throw input_error(source, "has \"exog_names\" but no \"beta\"");
    regression->beta = matrix_rows(doc.at("beta"), source, "\"beta\"");
    // Clears names left from an earlier use of the same object. Without "exog_names" the list
    // stays empty although beta has columns.
    regression->names.clear();
    if (doc.contains("exog_names")) {
      const nlohmann::json& names = doc.at("exog_names");
      if (!names.is_array() || names.size() != static_cast<std::size_t>(regression->beta.cols()))
        throw input_error(source, "\"exog_names\" is not a list of " + std::to_string(regression->beta.cols()) +
                                      " names (one per column of \"beta\")");
      for (const auto& name : names) {
        if (!name.is_string()) throw input_error(source, "\"exog_names\" holds an entry that is not a name");
        regression->names.push_back(name.get<std::string>());
      }
    }
  }
  // Read even when the caller wants no record, so that a malformed "parameters", "fixed" or
  // "free_coefficients" is refused whichever command opens the file.
  FitRecord rec;
  read_record(doc, source, rec);
  if (record) *record = std::move(rec);
  if (!doc.contains("cov")) throw input_error(source, "no \"cov\" (the innovation covariance Sigma)");

  // The values are checked with the data, by the validation every interface
  // shares (shapes, symmetry, scale, ...); only the file's structure here.
  dederir::Model model;
  // "cov" is the one required key, and its row count serves as k for the "series" check further
  // down, so it has to be read before that.
  model.cov = matrix_rows(doc.at("cov"), source, "\"cov\"");
  model.ar = matrix_list(doc, "ar", "Phi", source);
  model.ma = matrix_list(doc, "ma", "Theta", source);
  if (doc.contains("mean")) {
    const nlohmann::json& mu = doc.at("mean");
    if (!mu.is_array()) throw input_error(source, "\"mean\" is not a list of numbers (one per series)");
    // The number of entries is not compared with k here. Without the key the mean stays empty,
    // which stands for zero.
    for (std::size_t r = 0; r < mu.size(); ++r)
      model.mean.push_back(finite_number(mu[r], source, "\"mean\" entry " + std::to_string(r + 1)));
  }
  // An absent "scale" or "psi_tol" leaves the value that Model itself starts with.
  if (doc.contains("scale")) model.scale = finite_number(doc.at("scale"), source, "\"scale\"");
  if (doc.contains("psi_tol")) model.psi_tol = finite_number(doc.at("psi_tol"), source, "\"psi_tol\"");
  if (doc.contains("series")) {
    const nlohmann::json& names = doc.at("series");
    const std::size_t k = static_cast<std::size_t>(model.cov.rows());
    if (!names.is_array() || names.size() != k)
      throw input_error(source, "\"series\" is not a list of " + std::to_string(k) + " names (one per series)");
    // Names are collected in a local list and handed over only once all k have passed. Without
    // "series" in the file the caller's vector is left untouched, and run_irf relies on that to
    // fall back on other names.
    std::vector<std::string> read;
    for (std::size_t i = 0; i < k; ++i) {
      if (!names[i].is_string() || names[i].get<std::string>().empty())
        throw input_error(source, "\"series\" entry " + std::to_string(i + 1) + " is not a non-empty name");
      read.push_back(names[i].get<std::string>());
    }
    if (series) *series = std::move(read);
  }
  return model;
}

dederir::Model read_model(const std::string& path, std::vector<std::string>* series, FitRecord* record,
                          dederir::Differencing* diff, Regression* regression) {
  const std::string text = read_file(path);
  // Caught before parsing so that a blank file is reported as such and not as a syntax error at
  // its end.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) throw input_error(path, "empty file");
  // The keys seen in each object being read, innermost last: JSON itself
  // lets a key repeat (and the parser keeps the last value), which would
  // silently drop the first "ar" of a file edited by hand.
  std::vector<std::set<std::string>> keys;
  // Called by the parser at each event. Each object has its own set, so in {"ar": [],
  // "differencing": {"d": 1}} the "d" goes into a second set, which is dropped when the inner
  // object closes. Returning true keeps the value just read.
  const auto no_repeated_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using event_t = nlohmann::json::parse_event_t;
    if (event == event_t::object_start) keys.emplace_back();
    if (event == event_t::object_end) keys.pop_back();
    // An object's start event comes before its keys, so keys.back() exists here. The InputError
    // thrown is not one of the JSON library's exceptions, so it passes both handlers below
    // unchanged.
    if (event == event_t::key && !keys.back().insert(parsed.get<std::string>()).second)
      throw input_error(path, "key \"" + parsed.get<std::string>() + "\" appears twice");
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text, no_repeated_keys);
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts from 1 and points at the character that could not be read.
    auto [line, column] = line_column(text, e.byte > 0 ? e.byte - 1 : 0);
    std::string what = e.what();
    std::size_t colon = what.rfind(": ");
    throw input_error(path, line, column,
                      "invalid JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2)));
  } catch (const nlohmann::json::exception& e) {
    // For example a number too large for a double, which has no position.
    std::string what = e.what();
    // Cuts the library's bracketed identifier from the front: "[json.exception.out_of_range.406]
    // number overflow" becomes "number overflow".
    std::size_t bracket = what.find("] ");
    throw input_error(path, "invalid JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2)));
  }
  return model_from_json(doc, path, series, record, diff, regression);
}

// The whole file is read and checked as a model, then everything but the parameters is dropped. An
// empty "parameters" object is treated like a missing one.
dederir::fit::NamedValues read_model_parameters(const std::string& path) {
  FitRecord rec;
  read_model(path, nullptr, &rec);
  if (rec.parameters.empty())
    throw input_error(path, "has no \"parameters\" (a model file of dederir fit --model-out has them)");
  return rec.parameters;
}

// Writes the document that model_from_json reads back. Optional parts are left out when there is
// nothing to say: an empty mean, no series names, a null record, no differencing or no regression.
nlohmann::json model_to_json(const dederir::Model& model, const std::vector<std::string>& series,
                             const FitRecord* record, const dederir::Differencing& diff,
                             const Regression& regression) {
  nlohmann::json doc;
  // Both keys are written even at order 0, so a pure autoregression has "ma": [], which
  // matrix_list reads as no matrices.
  doc["ar"] = nlohmann::json::array();
  for (const auto& m : model.ar) doc["ar"].push_back(rows_of(m));
  doc["ma"] = nlohmann::json::array();
  for (const auto& m : model.ma) doc["ma"].push_back(rows_of(m));
  if (!model.mean.empty()) doc["mean"] = model.mean;
  doc["cov"] = rows_of(model.cov);
  doc["scale"] = model.scale;
  doc["psi_tol"] = model.psi_tol;
  if (!series.empty()) doc["series"] = series;
  if (record) {
    // Starts as an object and not as the default null, so that a record without parameters is
    // written as {}; read_record would refuse null.
    nlohmann::json params = nlohmann::json::object();
    for (const auto& v : record->parameters) params[v.first] = v.second;
    doc["parameters"] = params;
    doc["fixed"] = record->fixed;
    // A negative count means none is known. It has to be left out, since read_record refuses
    // negative numbers.
    if (record->free_coefficients >= 0) doc["free_coefficients"] = record->free_coefficients;
  }
  // The period is written as 0 unless a seasonal difference uses it: d = 1, D = 0, period 4
  // becomes {"d": 1, "D": 0, "period": 0}.
  if (diff.order() > 0) doc["differencing"] = {{"d", diff.d}, {"D", diff.D}, {"period", diff.D > 0 ? diff.period : 0}};
  // A beta without columns stands for no regression. The names must match its columns one to one,
  // or the reader will refuse the file.
  if (regression.beta.cols() > 0) {
    doc["beta"] = rows_of(regression.beta);
    doc["exog_names"] = regression.names;
  }
  return doc;
}

}  // namespace dederir_cli
