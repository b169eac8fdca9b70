// Documents signed once with a throwaway P-256 key (its private half was
// discarded): the public key, two documents and their signatures, and a
// signature of the first by another throwaway key.
#pragma once

inline constexpr const char* publisherKey =
    "BMfd+YY7eA3WWa+hh41KkH5JOTzgKUIqKfY9Fxu6YSSPkYuZNqHrya4QUKjgA39N1N822md6qtKylgD47656A7g=";

inline constexpr const char* signedVersion = R"({"version":"v","sha256":"s","size":3})";
inline constexpr const char* signedVersionSig =
    "MvXMdSXTw4tfEuEcLDGLPLmAw5vgjnjPGBcPfnajStC/R5yDI27WqIVRczjCBrfkr6Mb7ge9wcZs+vt8PD9uzA==";
inline constexpr const char* signedManifest =
    R"({"version":"7","pack":"p.zip","sha256":"0000000000000000000000000000000000000000000000000000000000000000","size":9,"exe":"g.exe"})";
inline constexpr const char* signedManifestSig =
    "t33I1hQ/dUNVe8b32D9u6K65Y5efWOcH+KktzjgkTaK5vXN6dcoUd+K6DIt3C3/9Or8gKZuViBEk0NpbeZJO1w==";
inline constexpr const char* versionSigByOtherKey =
    "f+mM0CYYlESzvb28i1XODwMCeHw1Y61x6BkQcgtuJbQtbSQWh/4uH01bWHdeJ+MWB+1Jt0m5UCZnNSQ5MOrkKg==";
