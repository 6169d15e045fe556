// The product's common headers and the test framework, compiled once per tree for the tests.
#pragma once
#include "product.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
