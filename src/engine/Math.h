// Vectors and rotations (GLM), with the engine's Euler convention.
//
// Euler angles are in degrees. A rotation made from (x, y, z) turns about z
// first, then x, then y, all about the parent's axes: q = Ry * Rx * Rz.
// Reading Euler angles back gives values in [0, 360).
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

using Vec3 = glm::vec3;
using Quat = glm::quat;

Quat quatFromEuler(const Vec3& degrees);
Vec3 eulerFromQuat(const Quat& q);

inline const Vec3 kUp{0.0f, 1.0f, 0.0f};
inline const Vec3 kRight{1.0f, 0.0f, 0.0f};
inline const Vec3 kForward{0.0f, 0.0f, 1.0f};

}  // namespace engine
