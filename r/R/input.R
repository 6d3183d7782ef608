# Turning what an R user hands in into what the C++ API takes.  The checks of
# values and shapes that every interface shares (non-finite data, a cov that
# is not symmetric or not positive definite, the scale, ...) are made by the
# C++ API, in the same words as the command-line tool and the Python
# package; here only what is particular to R.

# The data as an n x k numeric matrix (time in rows), with the series' names
# and the time-series attributes of a ts input.
as_series <- function(x) {
  tsp_x <- if (stats::is.ts(x)) stats::tsp(x) else NULL
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(col) is.numeric(col) && !is.logical(col), logical(1))
    if (any(bad))
      stop(sprintf("data column %s is not numeric", paste(names(x)[bad], collapse = ", ")), call. = FALSE)
    x <- as.matrix(x)
  }
  if (is.logical(x)) stop("data holds logical values, not numbers", call. = FALSE)
  if (is.complex(x)) stop("data is complex; the model is for real-valued series", call. = FALSE)
  if (!is.numeric(x)) stop("data must be numeric: a vector, matrix, data frame or ts", call. = FALSE)
  if (is.null(dim(x))) x <- matrix(as.numeric(x), ncol = 1)
  if (length(dim(x)) != 2) stop("data must be a vector or a matrix (one column per series)", call. = FALSE)
  names <- colnames(x)
  if (is.null(names)) names <- if (ncol(x) == 1) "y" else paste0("y", seq_len(ncol(x)))
  storage.mode(x) <- "double"
  x <- unname(x)
  attributes(x) <- list(dim = dim(x))
  list(x = x, names = names, tsp = tsp_x)
}

# Phi_1..Phi_p (or Theta_1..Theta_q): a list of k x k matrices, one matrix,
# or numbers (one series: one number per lag).
as_matrices <- function(m, what) {
  if (is.null(m) || length(m) == 0) return(list())
  if (is.complex(m) || (is.list(m) && any(vapply(m, is.complex, logical(1)))))
    stop(sprintf("%s is complex; the model is for real-valued series", what), call. = FALSE)
  if (is.matrix(m)) return(list(to_matrix(m, what)))
  if (is.list(m)) return(lapply(m, to_matrix, what = what))
  if (is.numeric(m)) return(lapply(as.numeric(m), function(v) matrix(v, 1, 1)))
  stop(sprintf("%s must be a list of k x k matrices, or numbers for one series", what), call. = FALSE)
}

to_matrix <- function(m, what) {
  if (is.logical(m) || !is.numeric(m)) stop(sprintf("%s must hold numbers", what), call. = FALSE)
  if (is.null(dim(m))) {
    if (length(m) != 1) stop(sprintf("%s must be a list of k x k matrices, or numbers for one series", what),
                             call. = FALSE)
    m <- matrix(m, 1, 1)
  }
  storage.mode(m) <- "double"
  m
}

# A count (an order, a horizon) as an integer, checked as the number given
# (1.5 and NA are refused, not truncated) against the shared limit named
# limit, in the words of every interface.
as_count <- function(v, what, limit = what) {
  if (length(v) != 1 || !(is.numeric(v) || (is.logical(v) && is.na(v))))
    stop(sprintf("%s must be an integer, got %s", what, paste(deparse(v), collapse = " ")), call. = FALSE)
  .require_count(as.numeric(v), what, limit)
}

as_number <- function(v, what) {
  if (!is.numeric(v) || is.logical(v) || length(v) != 1)
    stop(sprintf("%s must be one number", what), call. = FALSE)
  as.numeric(v)
}

# Residuals or forecasts (an n x k matrix) under the series' names, a ts
# when the data were one.
as_output <- function(m, names, tsp_x = NULL, start_at = NULL) {
  colnames(m) <- names
  if (!is.null(tsp_x)) {
    f <- tsp_x[3]
    begin <- if (is.null(start_at)) tsp_x[1] else start_at
    m <- stats::ts(m, start = begin, frequency = f)
  }
  if (ncol(m) == 1) {
    v <- m[, 1]
    if (!is.null(tsp_x)) v <- stats::ts(as.numeric(v), start = stats::tsp(m)[1], frequency = stats::tsp(m)[3])
    return(v)
  }
  m
}
