// The exported C entry points live here.
