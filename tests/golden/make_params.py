#!/usr/bin/env python3
"""Writes the parameter files of the golden runs (one folder per case)."""
import os

BASE = dict(seisfile="run", spare_name="none", nt="60", dt="0.01", tord="4",
            model_type="1", vs0="2000.0", vp0="3500.0", rho0="2500.0",
            xxs="500.0", zzs="500.0", source_type="1", aa="2000.0", alpha="30.0",
            ixa="10", ixe="90", irec="10", izrec="10", isamp="3", ssamp="0",
            ibound="2", icheck="20", xmax="1000.0", zmax="1000.0",
            istretch="0", gammax="0.0", gammaz="0.0")

CASES = {
    "rk4_absorbing_gauss": dict(ssamp="60"),
    "rk2_surface_point_layers": dict(tord="2", ibound="3", source_type="3", aa="0.0", alpha="0.0",
                                     model_type="2", zmax="500.0", istretch="1", gammax="0.9",
                                     gammaz="0.8", nt="50", isamp="1", icheck="25", xxs="333.3",
                                     zzs="120.0", ixa="95", ixe="10", irec="-7", izrec="0"),
    "euler_free_surfaces": dict(tord="1", ibound="1", source_type="2", aa="3000.0", dt="0.005",
                                alpha="20.0", vp0="2500.0", nt="40", isamp="2", ssamp="20",
                                icheck="10"),
    "rk4_circular_shear": dict(ibound="4", source_type="4", alpha="50.0", model_type="2",
                               istretch="1", gammax="0.99", gammaz="0.99", nt="50", icheck="7",
                               isamp="5", xxs="700.0", zzs="250.0"),
    "unstable_no_boundary": dict(ibound="0", dt="0.25", aa="0.0", alpha="0.0", nt="100",
                                 icheck="10", isamp="4", zzs="250.0"),
}

ORDER = ["#Output", "seisfile", "spare_name", "nt", "dt", "tord", "#Medium", "model_type", "vs0",
         "vp0", "rho0", "#Source", "xxs", "zzs", "source_type", "aa", "alpha", "#Receivers", "ixa",
         "ixe", "irec", "izrec", "isamp", "ssamp", "#Control", "ibound", "icheck", "xmax", "zmax",
         "istretch", "gammax", "gammaz"]
INTEGERS = {"nt", "tord", "model_type", "source_type", "ixa", "ixe", "irec", "izrec", "isamp",
            "ssamp", "ibound", "icheck", "istretch"}

here = os.path.dirname(os.path.abspath(__file__))
for name, changes in CASES.items():
    values = dict(BASE, seisfile=name, **changes)
    lines = []
    for key in ORDER:
        if key.startswith("#"):
            lines.append(key[1:])
        elif key in INTEGERS:
            lines.append(f"{key:<15}{values[key]:>8}")
        else:
            lines.append(f"{key:<15}{values[key]}")
    os.makedirs(os.path.join(here, name), exist_ok=True)
    with open(os.path.join(here, name, "params.par"), "w") as f:
        f.write("\n".join(lines) + "\n")
