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
//   }
//
// "ar" and "ma" are optional but not both absent or empty.
#ifndef DEDERIR_TOOLS_MODEL_JSON_HPP
#define DEDERIR_TOOLS_MODEL_JSON_HPP

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dederir.hpp"

namespace dederir_cli {

// The model format in words, for the --help texts.
extern const char* const model_format_help;

// read_model: parse the model file at path; throws InputError naming the
// file and the line and column (JSON syntax) or the entry (a list that is not
// a matrix, a value that is not a number) that is wrong.  The model's values
// (shapes, symmetry of cov, scale, ...) are checked with the data by
// dederir::validate_input, as in every interface.
// The series' names of "series", when the file has them, go to *series.
dederir::Model read_model(const std::string& path, std::vector<std::string>* series = nullptr);

// model_from_json: the same on a parsed document; source names it in messages.
dederir::Model model_from_json(const nlohmann::json& doc, const std::string& source,
                               std::vector<std::string>* series = nullptr);

// model_to_json: the model in the same format (doubles round-trip exactly),
// with the series' names when series is not empty.
nlohmann::json model_to_json(const dederir::Model& model, const std::vector<std::string>& series = {});

}  // namespace dederir_cli

#endif
