// Chaperone files before and after the fix-up, as golden text.
#pragma once

namespace {

// The four default walls as the file holds them, at the given indentation of a universe's
// members (12 spaces in a file).
const char* const kDefaultWalls = R"(            "collision_bounds": [
                [
                    [
                        -0.5,
                        0,
                        0.5
                    ],
                    [
                        -0.5,
                        2.5,
                        0.5
                    ],
                    [
                        0.5,
                        2.5,
                        0.5
                    ],
                    [
                        0.5,
                        0,
                        0.5
                    ]
                ],
                [
                    [
                        0.5,
                        0,
                        0.5
                    ],
                    [
                        0.5,
                        2.5,
                        0.5
                    ],
                    [
                        0.5,
                        2.5,
                        -0.5
                    ],
                    [
                        0.5,
                        0,
                        -0.5
                    ]
                ],
                [
                    [
                        -0.5,
                        0,
                        -0.5
                    ],
                    [
                        -0.5,
                        2.5,
                        -0.5
                    ],
                    [
                        -0.5,
                        2.5,
                        0.5
                    ],
                    [
                        -0.5,
                        0,
                        0.5
                    ]
                ],
                [
                    [
                        0.5,
                        0,
                        -0.5
                    ],
                    [
                        0.5,
                        2.5,
                        -0.5
                    ],
                    [
                        -0.5,
                        2.5,
                        -0.5
                    ],
                    [
                        -0.5,
                        0,
                        -0.5
                    ]
                ]
            ],
)";

// Input for the universe test, one line per universe and with "version" ahead of "universes".
// Universe 7 has one wall, both poses, a time and an "extra" member. Universe 2019 has two walls
// of filler corners, a 4 by 4 play area and nonzero poses. The expected text below shows that the
// fix-up changes the layout and member order as well as the values, and that it drops "extra" from
// universe 7 while keeping the rest of it.
const char* const kSevenAnd2019 = R"({"jsonid": "chaperone_info", "version": 5, "universes": [
  {"collision_bounds": [[[0.1, 0, 0.1], [0.1, 2, 0.1], [1.1, 2, 0.1], [1.1, 0, 0.1]]],
   "play_area": [3.5, 2], "seated": {"translation": [0, 1, 0], "yaw": 0.25},
   "standing": {"translation": [1, 0, 2], "yaw": 3}, "time": "Tue Feb 1 10:00:00 2022", "universeID": "7",
   "extra": true},
  {"collision_bounds": [[[9, 9, 9], [9, 9, 9], [9, 9, 9], [9, 9, 9]], [[8, 8, 8], [8, 8, 8], [8, 8, 8], [8, 8, 8]]],
   "play_area": [4, 4], "seated": {"translation": [1, 1, 1], "yaw": 1}, "standing": {"translation": [2, 2, 2], "yaw": 2},
   "time": "Wed Mar 2 11:00:00 2022", "universeID": "2019"}
]})";

// Expected text after one fix-up of kSevenAnd2019, once %1 is filled with kDefaultWalls:
// four-space indentation, members in alphabetical order, a trailing newline. Universe 7 keeps its
// values, but 0.1 reads 0.10000000149011612 and 1.1 reads 1.100000023841858. Those are the doubles
// nearest to 0.1 and 1.1 held in single precision, so corners pass through a float. Universe 2019
// gets the four default walls, a 1 by 1 play area and zeroed poses, but keeps its time and ID. %1
// starts its line because kDefaultWalls brings its own 12-space indent and ends with a comma and
// newline.
const char* const kSevenAnd2019Fixed = R"({
    "jsonid": "chaperone_info",
    "universes": [
        {
            "collision_bounds": [
                [
                    [
                        0.10000000149011612,
                        0,
                        0.10000000149011612
                    ],
                    [
                        0.10000000149011612,
                        2,
                        0.10000000149011612
                    ],
                    [
                        1.100000023841858,
                        2,
                        0.10000000149011612
                    ],
                    [
                        1.100000023841858,
                        0,
                        0.10000000149011612
                    ]
                ]
            ],
            "play_area": [
                3.5,
                2
            ],
            "seated": {
                "translation": [
                    0,
                    1,
                    0
                ],
                "yaw": 0.25
            },
            "standing": {
                "translation": [
                    1,
                    0,
                    2
                ],
                "yaw": 3
            },
            "time": "Tue Feb 1 10:00:00 2022",
            "universeID": "7"
        },
        {
%1            "play_area": [
                1,
                1
            ],
            "seated": {
                "translation": [
                    0,
                    0,
                    0
                ],
                "yaw": 0
            },
            "standing": {
                "translation": [
                    0,
                    0,
                    0
                ],
                "yaw": 0
            },
            "time": "Wed Mar 2 11:00:00 2022",
            "universeID": "2019"
        }
    ],
    "version": 5
}
)";

}  // namespace
