select grp, count(*), sum(val) from t1m group by grp;
