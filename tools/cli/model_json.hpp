// model_json.hpp: the model file of the command-line tool.
//
//   {
//     "ar":  [ Phi_1, ..., Phi_p ],     each a k x k matrix as a list of rows
//     "ma":  [ Theta_1, ..., Theta_q ],
//     "mean": [ mu_1, ..., mu_k ],      optional (absent: zero)
//     "cov": Sigma,                      symmetric, k x k
//     "scale": 1,                        optional, > 0
//     "psi_tol": 1e-8,                   optional, >= 0
//     "series": [ "gdp", ... ]           optional, the k series' names
//     "differencing": {"d": 1, "D": 1, "period": 12}
//                                        optional: the model is that of the
//                                        differenced series (dederir/arima.hpp);
//                                        read by check and forecast only
//     "parameters": { "ar.L1": 0.5, ... } optional: the fit's parameter table by name
//     "fixed": [ "ar.L2", ... ]           optional: its entries the fit held fixed
//     "free_coefficients": 3             optional: its free AR, MA and seasonal
//                                        coefficients (the portmanteau's fitted count)
//     "beta": Beta,                      optional, k x r: a regression with VARMA
//                                        errors, the model that of y_t - Beta x_t
//                                        (differenced by "differencing");
//     "exog_names": [ "petrol", ... ]    its r regressors' names; read by forecast only
//   }
//
// dederir fit --model-out writes the last three, so that check counts the
// degrees of freedom of a restricted fit from its free coefficients and
// --start reads a previous fit back by name.
//
// "ar" and "ma" are optional but not both absent or empty.
#ifndef DEDERIR_TOOLS_MODEL_JSON_HPP
#define DEDERIR_TOOLS_MODEL_JSON_HPP

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dederir.hpp"
#include "dederir/arima.hpp"
#include "dederir/fit.hpp"

namespace dederir_cli {

// The regression of a model file: Beta (k x r) and the regressors' names.
struct Regression {
  dederir::Matrix beta;
  std::vector<std::string> names;
};

// What a model file of a fit records besides the model (see above).
struct FitRecord {
  dederir::fit::NamedValues parameters;  // estimates by parameter name, in the table's order
  std::vector<std::string> fixed;        // names of the entries held fixed
  int free_coefficients = -1;            // -1: not recorded (the model's k^2 (p + q))
};
// fit_record: the record of a fit's parameter table.
FitRecord fit_record(const dederir::fit::Result& fit);

// The model format in words, for the --help texts.
extern const char* const model_format_help;

// read_model: parse the model file at path; throws InputError naming the
// file and the line and column (JSON syntax) or the entry (a list that is not
// a matrix, a value that is not a number) that is wrong.  The model's values
// (shapes, symmetry of cov, scale, ...) are checked with the data by
// dederir::validate_input, as in every interface.
// The series' names of "series", when the file has them, go to *series.
// The fit's record, when the file has one, goes to *record.
// "differencing" goes to *diff; a command that passes no diff refuses a
// file with it (its model is of the differenced series).  "beta" and
// "exog_names" go to *regression, likewise.
dederir::Model read_model(const std::string& path, std::vector<std::string>* series = nullptr,
                          FitRecord* record = nullptr, dederir::Differencing* diff = nullptr,
                          Regression* regression = nullptr);

// model_from_json: the same on a parsed document; source names it in messages.
dederir::Model model_from_json(const nlohmann::json& doc, const std::string& source,
                               std::vector<std::string>* series = nullptr, FitRecord* record = nullptr,
                               dederir::Differencing* diff = nullptr, Regression* regression = nullptr);

// model_to_json: the model in the same format (doubles round-trip exactly),
// with the series' names when series is not empty, the fit's record when
// record is given, the differencing when it has an order and the regression
// when it has regressors.
nlohmann::json model_to_json(const dederir::Model& model, const std::vector<std::string>& series = {},
                             const FitRecord* record = nullptr, const dederir::Differencing& diff = {},
                             const Regression& regression = {});

// read_model_parameters: the "parameters" of the model file at path (for
// --start); an InputError naming the file when it has none.
dederir::fit::NamedValues read_model_parameters(const std::string& path);

}  // namespace dederir_cli

#endif
